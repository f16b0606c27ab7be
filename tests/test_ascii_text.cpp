// Case, blanks and lines of ASCII text: only A to Z change case and only spaces and tabs are
// trimmed, so the bytes of UTF-8 letters and other blanks stand as they are; lines end at line feeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/ascii_text.h"

namespace {

TEST(AsciiText, OnlyAsciiLettersFoldAndOnlySpacesAndTabsAreTrimmed) {
    EXPECT_EQ(ascii_text::Lower("Content-Range: BYTES \xC3\x89\xC3\xA9 @[`{"),
              "content-range: bytes \xC3\x89\xC3\xA9 @[`{");

    const struct {
        const char* A;
        const char* B;
        bool Equal;
    } pairs[] = {
        {"HKEY_CURRENT_USER", "hkey_current_user", true},
        {"Software", "SOFTWARE", true},
        {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII letters
        {"@", "`", false},                // 0x40 and 0x60 differ by the case bit alone
        {"[", "{", false},
        {"ab", "abc", false},
        {"", "", true},
    };
    for (const auto& p : pairs) EXPECT_EQ(ascii_text::EqualNoCase(p.A, p.B), p.Equal) << p.A << " / " << p.B;
    EXPECT_TRUE(ascii_text::StartsWithNoCase("DWORD:00000050", "dword:"));
    EXPECT_FALSE(ascii_text::StartsWithNoCase("dwor", "dword:"));

    EXPECT_EQ(ascii_text::Trim(" \t bytes 1-2/3 \t "), "bytes 1-2/3");
    EXPECT_EQ(ascii_text::Trim(" \t "), "");
    EXPECT_EQ(ascii_text::Trim("\r\nx\v\f"), "\r\nx\v\f");
    EXPECT_EQ(ascii_text::TrimLeft("  a  "), "a  ");
    EXPECT_EQ(ascii_text::TrimRight("  a  "), "  a");
}

TEST(AsciiText, LinesEndAtLineFeedsWithoutTheCarriageReturnBefore) {
    const struct {
        std::string_view Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\r\nb\n", {"a", "b"}},            // the end after the last line feed is no line
        {"a\n\n\r\nb", {"a", "", "", "b"}},  // empty lines count; the last needs no line feed
        {"a\rb\r\r\n", {"a\rb\r"}},          // only the one carriage return just before the line feed goes
        {std::string_view("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        ascii_text::Lines reader(c.Text);
        while (const std::optional<std::string_view> line = reader.Next()) lines.emplace_back(*line);
        EXPECT_EQ(lines, c.Lines) << testing::PrintToString(std::string(c.Text));
        EXPECT_FALSE(reader.Next()) << "nothing past the last line";
    }
}

}  // namespace
