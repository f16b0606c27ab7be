// The header lines a user adds to every request, as curl's -H/--header takes them: "Name: value"
// adds a line, or replaces the program's own line of that name (Host, Accept, User-Agent);
// "Name:" leaves the program's own line out; "Name;" sends the name with an empty value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {
struct HeaderLine {
    std::string Name;
    std::optional<std::string> Value;  // nothing: the program's own line of that name is not sent

    bool operator==(const HeaderLine&) const = default;
    // Whether the line goes also to another server a redirect leads to: Authorization and Cookie
    // stay with the server they were given for, as curl keeps them.
    bool FollowsRedirects() const;
};

// Parses -H's text. Fails, saying why, for a name that is empty or holds what no name holds, a
// line break or a NUL in the value, or a line the program must set itself to fetch exact ranges
// over kept connections (Range, Connection, Content-Length, Transfer-Encoding, TE, Upgrade,
// Expect).
HeaderLine ParseHeaderLine(const std::string& text);

}  // namespace engine
