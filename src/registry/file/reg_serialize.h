// Writing a document back into the bytes of a registry export file: every line as it stands, in
// the encoding and with the line ends the document was read with.
#pragma once

#include <string>

#include "registry/file/reg_document.h"

namespace registry_file {

std::string SerializeDocument(const Document& document);

}  // namespace registry_file
