// Text written into an XML document, as element content or an attribute value.
#pragma once

#include <string>
#include <string_view>

namespace xml {

// Whether XML 1.0 can carry the text at all: of the control characters only tab, line feed and
// carriage return may stand in a document, even as character references.
bool CanCarry(std::string_view text);

// The text with the characters markup uses escaped, and tab, line feed and carriage return as
// character references, which an attribute's value normalisation would otherwise turn into blanks.
// For text CanCarry takes.
std::string Escaped(std::string_view text);

}  // namespace xml
