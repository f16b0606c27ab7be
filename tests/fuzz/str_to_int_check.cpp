// A second reading of the integer rules: the text is split into its parts first, and the range
// is judged by comparing digit strings, not by arithmetic that could overflow.
#include "str_to_int_check.h"

#include <algorithm>
#include <string_view>

#include "rtl/exception.h"
#include "rtl/sysutils.h"

namespace {

// Works out independently what the strict conversion must give and holds both TryStrToInt and
// StrToInt to it. ReferenceStrToInt skips leading spaces, picks hex or decimal from the prefix,
// then checks the alphabet, the range and the value in that order, as each step relies on the one
// before. An empty optional stands for text that must be refused.
bool AllOf(std::string_view digits, std::string_view alphabet) {
    // Empty digits fail, so a bare prefix or sign such as "0x" or "-" is refused.
    return !digits.empty() && digits.find_first_not_of(alphabet) == std::string_view::npos;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : digits.substr(first);
}

// Whether the digit string, without leading zeros, is at most the limit (same alphabet and case).
bool AtMost(std::string_view digits, std::string_view limit) {
    digits = WithoutLeadingZeros(digits);
    // At equal length, character order is numeric order, as '9' sorts before 'A': "2147483648"
    // exceeds "2147483647" at its last digit.
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Needs upper-case digits already held to a limit: a lower-case letter would count too high, and a
// long string would wrap.
uint64_t ValueOf(std::string_view digits, unsigned base) {
    uint64_t value = 0;
    for (const char c : WithoutLeadingZeros(digits))
        value = value * base + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    return value;
}

}  // namespace

std::optional<int32_t> ReferenceStrToInt(const std::string& text) {
    std::string_view rest(text);
    // For empty or all-space text the search gives npos; min cuts that to the length, beyond which
    // remove_prefix is undefined.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));

    std::string_view hex;
    bool isHex = true;
    if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X")
        hex = rest.substr(2);
    else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        hex = rest.substr(1);
    else
        isHex = false;
    if (isHex) {
        if (!AllOf(hex, "0123456789abcdefABCDEF")) return std::nullopt;
        const std::string digits = Upper(hex);
        if (!AtMost(digits, "FFFFFFFF")) return std::nullopt;
        // Hex may fill all 32 bits, so "$FFFFFFFF" is accepted and becomes -1.
        return static_cast<int32_t>(static_cast<uint32_t>(ValueOf(digits, 16)));
    }

    const bool negative = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    if (!AllOf(rest, "0123456789")) return std::nullopt;
    if (!AtMost(rest, negative ? "2147483648" : "2147483647")) return std::nullopt;
    // 64 bits hold 2147483648, so the lowest value can be negated before it is narrowed.
    const int64_t magnitude = static_cast<int64_t>(ValueOf(rest, 10));
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string CheckStrToInt(const std::string& text) {
    const std::optional<int32_t> expected = ReferenceStrToInt(text);
    const auto describe = [](const std::optional<int32_t>& value) {
        return value ? std::to_string(*value) : std::string("a failure");
    };
    const std::optional<int32_t> tried = TryStrToInt(text);
    if (tried != expected) return "TryStrToInt gave " + describe(tried) + " instead of " + describe(expected);
    try {
        const int32_t value = StrToInt(text);
        if (!expected) return "StrToInt gave " + std::to_string(value) + " instead of failing";
        if (value != *expected)
            return "StrToInt gave " + std::to_string(value) + " instead of " + describe(expected);
    } catch (const EConvertError& e) {
        if (expected) return "StrToInt failed instead of giving " + describe(expected);
        // The message must quote the text whole, with any leading spaces the conversion skipped.
        if (e.Message() != "'" + text + "' is not a valid integer value")
            return "StrToInt failed with another message";
    } catch (...) {
        return "StrToInt failed with something other than EConvertError";
    }
    return {};
}
