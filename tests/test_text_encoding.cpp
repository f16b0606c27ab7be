// The runtime's text conversions as tables: UTF-8 to UTF-16 with every kind of ill-formed
// sequence, UTF-16 back with unpaired surrogates, UTF-16LE bytes with odd counts, hex digits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtl/text_encoding.h"

namespace {

using text_encoding::EscapeControls;
using text_encoding::Utf16ToUtf8;
using text_encoding::Utf16ToUtf8Exact;
using text_encoding::Utf8ToUtf16;

// U+FFFD, the replacement character, which stands in the expected text once for each ill-formed
// part.
const char16_t kBad = 0xFFFD;

// Code units as numbers, so that a failure shows which unit differs.
std::vector<unsigned> Units(const std::u16string& text) { return {text.begin(), text.end()}; }

struct Utf8Case {
    const char* What;
    std::string Utf8;
    std::u16string Utf16;
    bool WellFormed;  // converting back gives the same bytes
};

// The number of kBad units is the point of the ill-formed rows. E2 82 is a valid beginning of a
// sequence, so cut short it gives one replacement and the "!" after it survives. In E0 80 AF the
// 80 cannot follow E0, so the lead is replaced alone and each of the two stray continuation bytes
// gets its own: three in all.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", u"", true},
    {"ASCII", "Connect 80", u"Connect 80", true},
    {"two bytes", "\xC3\xA9", u"\u00E9", true},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"four bytes become a pair", "\xF0\x9F\x8E\x89", u"\U0001F389", true},
    {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
    {"a zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
    {"a lone continuation byte", "\x80", {kBad}, false},
    {"a byte that never starts a sequence", "a\xFF!", {u'a', kBad, u'!'}, false},
    {"two bytes cut short at the end", "a\xC3", {u'a', kBad}, false},
    {"three bytes cut short", "\xE2\x82!", {kBad, u'!'}, false},
    {"four bytes cut short at the end", "\xF0\x9F\x8E", {kBad}, false},
    {"a lead where a continuation should be", "\xE2\xE2\x82\xAC", {kBad, u'\u20AC'}, false},
    {"overlong slash", "\xC0\xAF", {kBad, kBad}, false},
    {"overlong three bytes", "\xE0\x80\xAF", {kBad, kBad, kBad}, false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}, false},
    {"an encoded high surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}, false},
    {"an encoded low surrogate", "\xED\xBF\xBF", {kBad, kBad, kBad}, false},
    {"the last code point before the surrogates", "\xED\x9F\xBF", u"\uD7FF", true},
    {"above the last code point", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}, false},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", {kBad, kBad, kBad, kBad, kBad}, false},
};

TEST(TextEncoding, Utf8ToUtf16ReplacesEachMaximalPartOfAnIllFormedSequence) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Units(Utf8ToUtf16(c.Utf8)), Units(c.Utf16));
        // Only well-formed text can make the round trip: a replacement would come back as EF BF
        // BD, not as the bytes it stood for.
        if (c.WellFormed) {
            EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8);
            EXPECT_EQ(Utf16ToUtf8Exact(c.Utf16), c.Utf8);
        }
    }
}

struct Utf16Case {
    const char* What;
    std::u16string Utf16;
    std::string Replaced;  // with U+FFFD for each unpaired surrogate
};

// A high surrogate pairs only with a low one directly after it. In D83C D83C DF89 the first unit
// is replaced and the other two give U+1F389: 0x10000 + (0x3C << 10) + 0x389. Some literals are
// split in two because a hex escape takes every hex digit that follows, and the letter would
// become part of it.
const Utf16Case kUnpaired[] = {
    {"a high surrogate at the end", {u'a', 0xD83C}, "a\xEF\xBF\xBD"},
    {"a low surrogate alone",
     {0xDF89, u'b'},
     "\xEF\xBF\xBD"
     "b"},
    {"a high surrogate before a letter",
     {0xD83C, u'A'},
     "\xEF\xBF\xBD"
     "A"},
    {"two high surrogates before a low one", {0xD83C, 0xD83C, 0xDF89}, "\xEF\xBF\xBD\xF0\x9F\x8E\x89"},
    {"low before high", {0xDF89, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
};

TEST(TextEncoding, AnUnpairedSurrogateIsReplacedOrRefused) {
    for (const Utf16Case& c : kUnpaired) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Replaced);
        // The exact form refuses the whole text for one unpaired surrogate and gives no partial
        // result.
        EXPECT_EQ(Utf16ToUtf8Exact(c.Utf16), std::nullopt);
    }
}

TEST(TextEncoding, Utf16LeBytesTakeTheLowByteFirstAndDropALastOddByte) {
    // Two bytes make a unit, low byte first: 3C D8 is D83C. A single byte, or the third of three,
    // makes none and is dropped without an error. The explicit lengths keep the zero bytes in the
    // strings.
    const struct {
        std::string Bytes;
        std::u16string Units;
    } cases[] = {
        {"", u""},
        {"A", u""},
        {std::string("A\0", 2), u"A"},
        {std::string("A\0B", 3), u"A"},
        {std::string("\xAC\x20\x3C\xD8\x89\xDF", 6), u"\u20AC\U0001F389"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        EXPECT_EQ(Units(text_encoding::UnpackUtf16Le(c.Bytes)), Units(c.Units));
        // The same bytes as unsigned numbers must give the same units. In a string, bytes from
        // 0x80 up are negative where char is signed, and must not spill into the high half of a
        // unit.
        const std::vector<uint8_t> data(c.Bytes.begin(), c.Bytes.end());
        EXPECT_EQ(Units(text_encoding::UnpackUtf16Le(data)), Units(c.Units));
    }
    // Appending keeps what is there, even when the units then start at an odd offset: one byte and
    // four units of two bytes make 9.
    std::string bytes = "x";
    text_encoding::AppendUtf16Le(bytes, u"A\u20AC\U0001F389");
    EXPECT_EQ(bytes, std::string("xA\0\xAC\x20\x3C\xD8\x89\xDF", 9));
    std::vector<uint8_t> data{1};
    text_encoding::AppendUtf16Le(data, u"\u00E9");
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 0xE9, 0}));
}

TEST(TextEncoding, ControlsAreEscapedForATerminal) {
    // Well-formed printable text passes unchanged, a backslash included. Tab, carriage return and
    // delete are escaped in either mode; keepLineFeeds decides for the line feed alone. C2 A0 is
    // the first character past the C1 range and passes, and so does a U+FFFD that was really in
    // the text.
    const struct {
        std::string text;
        bool keepLineFeeds;
        std::string shown;
    } cases[] = {
        {"plain \xc3\xbc \xe2\x9c\x93 \\ tab", true, "plain \xc3\xbc \xe2\x9c\x93 \\ tab"},
        {"HTTP/1.1 599 \x1b[2J\x1b]0;PWNED\x07", true, "HTTP/1.1 599 \\x1b[2J\\x1b]0;PWNED\\x07"},
        {std::string("a\0b\rc\td\x7f", 8), true, "a\\x00b\\x0dc\\x09d\\x7f"},
        {"one\ntwo", true, "one\ntwo"},
        {"one\ntwo", false, "one\\x0atwo"},
        // C1 controls (U+0080 to U+009F: CSI is U+009B) by their two bytes, ill-formed bytes one by one.
        {"\xc2\x9b"
         "2J \xc2\x85",
         true,
         "\\xc2\\x9b"
         "2J \\xc2\\x85"},
        {"\xff\xc0\xaf\xe2\x9c", true, "\\xff\\xc0\\xaf\\xe2\\x9c"},
        {"\xef\xbf\xbd\xc2\xa0", true, "\xef\xbf\xbd\xc2\xa0"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.text, c.keepLineFeeds), c.shown) << c.text;
}

TEST(TextEncoding, HexDigits) {
    // The refused characters are mostly the neighbours of the accepted ranges: "/" and ":" around
    // the digits, "@" and "G", "`" and "g" around the letters. B9 is "9" with the top bit set,
    // which must not be masked away.
    const struct {
        char Digit;
        std::optional<uint8_t> Value;
    } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', {}},
                  {'G', {}}, {'/', {}}, {':', {}}, {'@', {}}, {'`', {}}, {' ', {}}, {'\xB9', {}}};
    for (const auto& d : digits) EXPECT_EQ(text_encoding::HexDigitValue(d.Digit), d.Value) << d.Digit;

    // Width is the least number of digits, not the most: 5 at width 2 is padded to 05, while
    // 0x1234 at width 1 keeps all four digits. Zero has no digits of its own, so at width 0 it
    // gives an empty text.
    const struct {
        uint32_t Value;
        size_t Width;
        const char* Text;
    } numbers[] = {{0, 1, "0"},
                   {0, 0, ""},
                   {0xAB, 2, "ab"},
                   {5, 2, "05"},
                   {0x1234, 1, "1234"},
                   {0x50, 8, "00000050"},
                   {0xFFFFFFFF, 8, "ffffffff"}};
    for (const auto& n : numbers) EXPECT_EQ(text_encoding::LowerHex(n.Value, n.Width), n.Text) << n.Value;
}

}  // namespace
