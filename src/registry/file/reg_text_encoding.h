// How the text of a registry export file is stored as bytes: UTF-16LE with a byte order mark (as
// regedit exports it), or UTF-8 with or without one (as a text editor writes it), both ways.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "registry/file/reg_document.h"

namespace registry_file {

// The file's text in UTF-8, with the encoding it was stored in; nothing, with the reason, when
// the bytes are UTF-16 that is no text (an odd number of bytes, an unpaired surrogate).
// UTF-8 bytes are taken as they stand.
std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding& encoding, std::string& reason);
// The text stored in the encoding, with its byte order mark where the encoding has one.
std::string EncodeText(const std::string& text, TextEncoding encoding);

}  // namespace registry_file
