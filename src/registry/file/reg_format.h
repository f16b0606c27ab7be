// The text format of registry export files, apart from any file: parsing bytes into a document
// and writing a document back into bytes, and the lines new entries are written as.
//
// Read: UTF-16LE with a byte order mark (what regedit exports), UTF-8 with or without one (what a
// text editor writes), LF or CR LF line ends. The first line that is neither blank nor a comment
// must be "Windows Registry Editor Version 5.00". Strings take the escapes \\ and \"; hex data
// may continue over lines that end with a backslash.
// Written: in the encoding and with the line ends the document was read with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "registry/file/reg_document.h"

namespace regfile {

struct ParseError {
    size_t Line = 0;  // 1-based; 0 when the text as a whole is at fault
    std::string Reason;
};

// The document, or nothing when the bytes are not a registry export file that can be understood
// in full; error, when given, says where and why.
std::optional<Document> ParseDocument(std::string_view bytes, ParseError* error = nullptr);
std::string SerializeDocument(const Document& document);

Entry MakeHeaderEntry();
Entry MakeBlankEntry();
Entry MakeKeyEntry(const KeyPath& key);
// A string value as a quoted text when it can be one ("name"="text"), otherwise hex(1); a dword as
// dword:; other data as hex: or hex(N): in lines of at most 80 characters.
Entry MakeValueEntry(const std::string& name, const ValueData& data);

}  // namespace regfile
