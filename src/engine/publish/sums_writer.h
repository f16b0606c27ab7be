// Writing a list of SHA-256 digests as sha256sum writes it (the SHA256SUMS of a folder), which
// `sha256sum -c` checks and engine/mend/digest_list reads.
#pragma once

#include <string>

#include "digest/digest.h"

namespace engine {
// One line: the digest, two spaces, the name, a line feed. A name with a backslash, a line feed
// or a carriage return is escaped as sha256sum escapes it (\\, \n, \r) and the line starts with a
// backslash.
std::string DigestListLine(const digest::Digest& digest, const std::string& name);

}  // namespace engine
