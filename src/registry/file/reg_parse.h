// Reading a registry export file into a document, apart from any file.
//
// Read: UTF-16LE with a byte order mark (what regedit exports), UTF-8 with or without one (what a
// text editor writes), LF or CR LF line ends. The first line that is neither blank nor a comment
// must be "Windows Registry Editor Version 5.00". Strings take the escapes \\ and \"; hex data
// may continue over lines that end with a backslash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "registry/file/reg_document.h"

namespace registry_file {

struct ParseError {
    size_t Line = 0;  // 1-based; 0 when the text as a whole is at fault
    std::string Reason;
};

// The document, or nothing when the bytes are not a registry export file that can be understood
// in full; error, when given, says where and why.
std::optional<Document> ParseDocument(std::string_view bytes, ParseError* error = nullptr);

}  // namespace registry_file
