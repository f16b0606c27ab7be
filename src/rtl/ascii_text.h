// Texts compared, trimmed and cut into lines by their ASCII letters, blanks and line ends alone, as
// protocols and file formats written for machines define them: every other byte, UTF-8 ones
// included, stands as it is.
#pragma once

#include <cstddef>
#include <optional>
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

// The lines of a text one at a time, each without its line feed and a carriage return just before
// it. A last line without a line feed is a line; the end of the text after a line feed is none.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line, or nothing past the last.
    std::optional<std::string_view> Next();

private:
    std::string_view text_;
    size_t next_ = 0;
};

}  // namespace ascii_text
