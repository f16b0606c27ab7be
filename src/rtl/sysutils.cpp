// The strict integer conversion and decimal formatting.
#include "rtl/sysutils.h"

#include "rtl/exception.h"
#include "rtl/text_encoding.h"

namespace {

// Turns text into 32-bit integers and integers into text. TryStrToInt skips leading spaces, picks
// the base from the prefix and hands the rest to ParseHex or ParseDecimal, which must use it up to
// the end or return nothing. StrToInt turns that nothing into an exception.
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<int32_t> ParseHex(const std::string& text, size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const auto digit = text_encoding::HexDigitValue(text[pos]);
        if (!digit) return std::nullopt;
        value = value * 16 + *digit;
        if (value > 0xFFFFFFFFu) return std::nullopt;  // leading zeros never get here
    }
    // Going through uint32_t keeps the bit pattern: "$FFFFFFFF" gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::optional<int32_t> ParseDecimal(const std::string& text, size_t pos) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size()) return std::nullopt;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    // Checking after each digit also keeps the 64-bit value from overflowing.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDecimalDigit(text[pos])) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value > limit) return std::nullopt;
    }
    const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return static_cast<int32_t>(signedValue);
}

}  // namespace

std::optional<int32_t> TryStrToInt(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X') return ParseHex(text, pos + 1);
    // A plain "0" or "07" goes on to the decimal parser, while "0x" with no digits fails in
    // ParseHex.
    if (text[pos] == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
        return ParseHex(text, pos + 2);
    return ParseDecimal(text, pos);
}

int32_t StrToInt(const std::string& text) {
    if (const auto value = TryStrToInt(text)) return *value;
    throw EConvertError("'" + text + "' is not a valid integer value");
}

std::string IntToStr(int64_t value) { return std::to_string(value); }
