// Texts compared and trimmed by their ASCII letters and blanks alone, as protocols and file
// formats written for machines define them: every other byte, UTF-8 ones included, stands as it is.
#pragma once

#include <string>
#include <string_view>

namespace ascii_text {

// A to Z become a to z.
std::string Lower(std::string_view text);
// Equal when the ASCII letters are taken without their case.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Without the spaces and tabs at the start, at the end, or both.
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

}  // namespace ascii_text
