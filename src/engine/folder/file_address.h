// The address of a listed file on the server: the folder's address, then the file's name with each
// part percent-encoded (RFC 3986), so that a name's spaces, '%', '?' or '#' and its non-ASCII bytes
// reach the server as the name.
#pragma once

#include <string>

#include "engine/http/url.h"

namespace engine {
// Whether the address names a folder: its path ends in '/'.
bool IsFolderAddress(const Url& address);
// The file called name (parts separated by '/') in the folder at address; the folder's query is
// dropped.
Url FileInFolder(const Url& folder, const std::string& name);

}  // namespace engine
