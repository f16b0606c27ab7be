// The command line's words: counts with K, M or G, sizes for a reader, JSON strings, the progress
// line's text.
#include <gtest/gtest.h>

#include <limits>

#include "cli/json.h"
#include "cli/numbers.h"
#include "cli/progress_text.h"

using namespace cli;

namespace {

// Compares whole output strings and parsed values with literals, so a change of wording, rounding
// or escaping in the command line's text shows up here. Counts are read from text and written back
// as counts or sizes; JSON is built from escaped strings up to nested objects; progress lines are
// computed from plain numbers. The elapsed time is passed in, so no clock is involved. The tests
// share no state and can run in any order.
TEST(CliText, CountsTakeBinarySuffixes) {
    const struct {
        const char* text;
        std::optional<int64_t> count;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"64K", 65536},
        {"1m", 1048576},
        {"2G", int64_t{2} << 30},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"8589934591G", int64_t{8589934591} << 30},
        {"8589934592G", std::nullopt},  // past the largest 64-bit count
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5M", std::nullopt},
        {"1KB", std::nullopt},
        {"1T", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCount(c.text), c.count) << c.text;
}

// A suffix appears only when nothing is lost: 16 << 20 becomes 16M, while 4097 keeps its digits.
TEST(CliText, CountsAndSizesAsWritten) {
    EXPECT_EQ(CountText(16 << 20), "16M");
    EXPECT_EQ(CountText(4097), "4097");
    EXPECT_EQ(CountText(0), "0");
    EXPECT_EQ(AboutSize(1), "1 byte");
    EXPECT_EQ(AboutSize(1023), "1023 bytes");
    EXPECT_EQ(AboutSize(3145728), "about 3 MiB");
    // 2093056 / 1048576 is 1.996, which rounds to 2.0 and drops the ".0".
    EXPECT_EQ(AboutSize(2093056), "about 2 MiB");
    EXPECT_EQ(AboutSize(1572864), "about 1.5 MiB");
    EXPECT_EQ(AboutSize(int64_t{5} << 30), "about 5 GiB");
    // Just under one MiB, so the unit stays KiB: 1044480 / 1024 = 1020.
    EXPECT_EQ(AboutSize(1044480), "about 1020 KiB");
    EXPECT_EQ(BytesText(20480), "20480 bytes (about 20 KiB)");
    EXPECT_EQ(BytesText(100), "100 bytes");
}

TEST(CliText, JsonStringsAreEscaped) {
    EXPECT_EQ(JsonString("plain"), "\"plain\"");
    EXPECT_EQ(JsonString("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    EXPECT_EQ(JsonString("\n\r\t\b\f\x01\x1f"), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\"");
    // The literal is split after \xbc because a hex escape swallows each hex digit that follows,
    // and "f" is one.
    EXPECT_EQ(JsonString("pr\xc3\xbc"
                         "fung \xe2\x9c\x93 \xf0\x9f\x98\x80"),
              "\"pr\xc3\xbc"
              "fung \xe2\x9c\x93 \xf0\x9f\x98\x80\"");
    // Not UTF-8: a Latin-1 name, a lone continuation byte, a truncated sequence, an overlong
    // slash, an encoded surrogate.
    EXPECT_EQ(JsonString("pr\xfc"
                         "f"),
              "\"pr\\ufffdf\"");
    EXPECT_EQ(JsonString("\x80"), "\"\\ufffd\"");
    // The replacement is per byte, not per broken sequence: two bytes give two marks.
    EXPECT_EQ(JsonString("\xe2\x9c"), "\"\\ufffd\\ufffd\"");
    EXPECT_EQ(JsonString("\xc0\xaf"), "\"\\ufffd\\ufffd\"");
    EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
    // The explicit length 3 keeps the zero byte; a plain literal would end at "a".
    EXPECT_EQ(JsonString(std::string("a\0b", 3)), "\"a\\u0000b\"");
    // DEL and the C1 controls too, which a terminal showing the line would obey; U+FFFD is itself.
    EXPECT_EQ(JsonString("\x7f\xc2\x9b[2J\xc2\x80"), "\"\\u007f\\u009b[2J\\u0080\"");
    EXPECT_EQ(JsonString("\xef\xbf\xbd\xc2\xa0"), "\"\xef\xbf\xbd\xc2\xa0\"");
}

TEST(CliText, JsonObjectsOnOneLine) {
    const JsonObject inner = JsonObject().Number("first", -1).Bool("ok", false);
    EXPECT_EQ(JsonObject()
                  .String("file", "x\"y")
                  .Object("o", inner)
                  .Array("a", {inner, inner})
                  .Array("e", {})
                  .Text(),
              "{\"file\":\"x\\\"y\",\"o\":{\"first\":-1,\"ok\":false},\"a\":[{\"first\":-1,\"ok\":false},"
              "{\"first\":-1,\"ok\":false}],\"e\":[]}");
}

TEST(CliText, ProgressLine) {
    EXPECT_EQ(ProgressText(0, 1025, ProgressUnit::Probes, 0, 0.0), "probes 0 of 1025 (0%)");
    // 312 in 2 s is 156/s, and the remaining 713 take about 4.6 s, shown as 0:05.
    EXPECT_EQ(ProgressText(312, 1025, ProgressUnit::Probes, 0, 2.0),
              "probes 312 of 1025 (30%), 156/s, 0:05 left");
    // With a total of 0 there is no share or time left. The 12 is taken off before the rate: (312
    // - 12) / 1 = 300.
    EXPECT_EQ(ProgressText(312, 0, ProgressUnit::Probes, 12, 1.0), "probes 312, 300/s");
    EXPECT_EQ(ProgressText(10 << 20, 40 << 20, ProgressUnit::Bytes, 0, 2.0),
              "10 MiB of 40 MiB (25%), 5 MiB/s, 0:06 left");
    EXPECT_EQ(ProgressText(1, 7200, ProgressUnit::Probes, 0, 1.0),
              "probes 1 of 7200 (0%), 1/s, 1:59:59 left");
    EXPECT_EQ(ProgressText(1025, 1025, ProgressUnit::Probes, 0, 3.0), "probes 1025 of 1025 (100%), 342/s");
    // 18.5% shows as 18 but 18.5/s as 19; 163 left at that rate is about 8.8 s.
    EXPECT_EQ(ProgressText(37, 200, ProgressUnit::Files, 0, 2.0), "files 37 of 200 (18%), 19/s, 0:09 left");
}

}  // namespace
