// Reading RFC 1123 dates.
#include "engine/mend/published_date.h"

#include <array>
#include <cctype>
#include <string>

namespace engine {
namespace {

// Days from 1970-01-01 to the date (the proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as the last months of the year before, which puts a leap day at
    // the end of the counted year, where it shifts no later month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is lowered by 399 first to round down:
    // January of year 0 becomes year -1 and lands in era -1, with yearOfEra 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Months run from March as 0 to February as 11, and (153 * m + 2) / 5 gives the days before
    // month m: 0 for March, 31 for April, 337 for February.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year is 1969, era 4, yearOfEra 369 and dayOfEra 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    return era * 146097 + dayOfEra - 719468;
}

// A cursor over the text that only moves forward; it keeps a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    void Spaces() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    // A miss leaves the cursor where it was, so another character can be tried at the same place.
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // digits digits, from least to most.
    std::optional<int64_t> Number(size_t least, size_t most) {
        size_t n = 0;
        int64_t value = 0;
        while (n < most && at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            value = value * 10 + (text_[at_++] - '0');
            ++n;
        }
        // Too few digits give nothing, yet those read stay consumed.
        if (n < least) return std::nullopt;
        return value;
    }
    std::string Word() {
        std::string word;
        while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_])))
            word += text_[at_++];
        return word;
    }
    bool End() const { return at_ == text_.size(); }

private:
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

std::optional<int64_t> PublishedDateSeconds(std::string_view text) {
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The weekday, if any, says nothing the date does not.
    const size_t comma = text.find(',');
    // Without a comma the whole text is read, so a weekday with no comma after it fails at the day
    // number.
    Reader reader(comma == std::string_view::npos ? text : text.substr(comma + 1));
    reader.Spaces();
    const auto day = reader.Number(1, 2);
    reader.Spaces();
    const std::string monthName = reader.Word();
    reader.Spaces();
    const auto year = reader.Number(4, 4);
    reader.Spaces();
    const auto hours = reader.Number(2, 2);
    if (!reader.Take(':')) return std::nullopt;
    const auto minutes = reader.Number(2, 2);
    if (!reader.Take(':')) return std::nullopt;
    const auto seconds = reader.Number(2, 2);
    reader.Spaces();
    // The numbers are tested together here, before the first of them is dereferenced.
    if (!day || !year || !hours || !minutes || !seconds) return std::nullopt;
    int64_t month = 0;
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (monthName == kMonths[i]) month = static_cast<int64_t>(i) + 1;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (month == 0 || *day < 1 || *day > 31 || *hours > 23 || *minutes > 59 || *seconds > 60)
        return std::nullopt;
    int64_t offset = 0;  // of the zone from UTC, in seconds
    const bool east = reader.Take('+');
    if (east || reader.Take('-')) {
        const auto zone = reader.Number(4, 4);
        if (!zone) return std::nullopt;
        // +0130 splits into 1 and 30, giving 3600 + 1800 = 5400 seconds; a minus sign negates it.
        offset = (*zone / 100 * 3600 + *zone % 100 * 60) * (east ? 1 : -1);
    } else {
        const std::string zone = reader.Word();
        if (zone != "GMT" && zone != "UT" && zone != "UTC" && zone != "Z") return std::nullopt;
    }
    reader.Spaces();
    if (!reader.End()) return std::nullopt;
    // East of UTC the clock is ahead, so the offset is subtracted: 01:30:00 +0130 on 1 January
    // 1970 gives 0.
    return DaysFromCivil(*year, month, *day) * 86400 + *hours * 3600 + *minutes * 60 + *seconds - offset;
}

}  // namespace engine
