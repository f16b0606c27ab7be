// Counts with binary suffixes, and sizes rounded for a reader.
#include "cli/numbers.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace cli {
namespace {

// Reads and writes counts with a binary suffix, and words sizes for a reader. CountText indexes
// these letters, each 1024 times the one before, while ParseCount has its own switch, so a new
// suffix has to go into both.
constexpr const char* kSuffixes = "KMG";

}  // namespace

std::optional<int64_t> ParseCount(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || text.size() > digits + 1) return std::nullopt;
    int shift = 0;
    if (text.size() == digits + 1) {
        switch (text[digits]) {
            case 'K':
            case 'k': shift = 10; break;
            case 'M':
            case 'm': shift = 20; break;
            case 'G':
            case 'g': shift = 30; break;
            default: return std::nullopt;
        }
    }
    // The limit is shifted down first so that the final shift cannot overflow: with G it is
    // 8589934591, and 8589934592G is refused.
    const int64_t limit = std::numeric_limits<int64_t>::max() >> shift;
    int64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, so value never passes the limit.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value << shift;
}

std::string CountText(int64_t count) {
    for (int unit = 2; unit >= 0; --unit) {
        const int shift = 10 * (unit + 1);
        // The largest unit is tried first, so 1048576 gives "1M", not "1024K". Zero divides by
        // every unit and is kept plain.
        if (count > 0 && count % (int64_t{1} << shift) == 0)
            return std::to_string(count >> shift) + kSuffixes[unit];
    }
    return std::to_string(count);
}

std::string ExactBytes(int64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::string AboutSize(int64_t bytes) {
    if (bytes < 1024) return ExactBytes(bytes);
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // The bound 5 is the last index of kUnits.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Two figures at least: "1.5 MiB", "12 MiB"; a whole number needs no ".0".
    if (value < 10 && std::fabs(value - std::round(value)) >= 0.05)
        std::snprintf(text, sizeof text, "about %.1f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "about %.0f %s", value, kUnits[unit]);
    return text;
}

std::string BytesText(int64_t bytes) {
    return bytes < 1024 ? ExactBytes(bytes) : ExactBytes(bytes) + " (" + AboutSize(bytes) + ")";
}

}  // namespace cli
