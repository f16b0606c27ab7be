// The progress line's text, apart from the terminal it is drawn on.
#include "cli/progress_text.h"

#include <cmath>
#include <cstdio>

#include "cli/numbers.h"

namespace cli {
namespace {

// The rate is not shown until it means something.
constexpr double kFirstRateAfter = 0.5;

// Byte counts take their words from AboutSize, and a leading "about " (six characters) is cut off,
// so "about 12.5 MiB" becomes "12.5 MiB"; text without it passes unchanged. Other units stay plain
// numbers.
std::string Amount(int64_t count, ProgressUnit unit) {
    if (unit != ProgressUnit::Bytes) return std::to_string(count);
    const std::string about = AboutSize(count);
    return about.rfind("about ", 0) == 0 ? about.substr(6) : about;
}

// Rounds up, so a remaining fraction of a second shows as 0:01, not 0:00. 75.2 becomes 76 and
// reads "1:16"; 3725 reads "1:02:05".
std::string Duration(double seconds) {
    const int64_t whole = static_cast<int64_t>(std::ceil(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                      static_cast<long long>(whole % 60));
    return text;
}

}  // namespace

std::string ProgressText(int64_t done, int64_t total, ProgressUnit unit, int64_t doneAtStart,
                         double seconds) {
    std::string text = unit == ProgressUnit::Probes ? "probes " : unit == ProgressUnit::Files ? "files " : "";
    text += Amount(done, unit);
    if (total > 0) {
        text += " of " + Amount(total, unit);
        // The cast drops the fraction: 312 of 1025 is 30.4 and shows as 30%.
        text +=
            " (" +
            std::to_string(static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total))) +
            "%)";
    }
    // Requiring progress since the start also keeps the rate above zero, which the division for
    // the time left relies on.
    if (seconds >= kFirstRateAfter && done > doneAtStart) {
        // Work done before the start is left out: 300 done, 100 of it at the start, in 4 seconds
        // gives 50/s, and with a total of 1000 "0:14 left".
        const double rate = static_cast<double>(done - doneAtStart) / seconds;
        if (unit != ProgressUnit::Bytes) {
            text += ", " + std::to_string(static_cast<int64_t>(std::llround(rate))) + "/s";
        } else {
            text += ", " + Amount(static_cast<int64_t>(rate), unit) + "/s";
        }
        if (total > done) text += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
    }
    return text;
}

}  // namespace cli
