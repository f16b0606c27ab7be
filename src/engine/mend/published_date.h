// Dates as files published beside a server's copy and the server's answers write them: RFC 1123
// ("Sat, 02 Jan 2027 18:51:51 GMT", or with a numeric zone, "+0000", as zsyncmake writes a control
// file's MTime), read into seconds since 1970 so that two writings of one moment compare equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine {
// Seconds since 1970-01-01 00:00:00 UTC, or nothing when the text is no such date. The weekday is
// optional and not checked; the zone is GMT, UT, UTC, Z or +hhmm/-hhmm.
std::optional<int64_t> PublishedDateSeconds(std::string_view text);

}  // namespace engine
