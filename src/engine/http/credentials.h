// A user name and password for a server or a proxy, as curl takes them: in the address
// (user:password@), given as USER:PASSWORD (--user), or found in a netrc file; sent with Basic
// authentication (RFC 7617). What a user reads never shows the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {
struct Credentials {
    std::string User;
    std::string Password;

    bool operator==(const Credentials&) const = default;
};

// The value of an Authorization (or Proxy-Authorization) line for them: "Basic " and the base64
// of user:password.
std::string BasicAuthorization(const Credentials& credentials);

// USER:PASSWORD as --user takes it: the first colon ends the user name. Fails, saying so without
// the text, when there is no colon or no user name.
Credentials ParseUserPassword(const std::string& text);

// The credentials a netrc file (its text) holds for host: the first "machine" entry of that name
// (for user, the first whose login is user), else the "default" entry; the host is compared in
// any case, whatever the port. Tokens are separated by white space; a token may be quoted ("...",
// with \" \\ \n \r \t); "macdef" definitions are skipped.
std::optional<Credentials> NetrcCredentials(std::string_view netrc, std::string_view host,
                                            std::string_view user = {});

// Reads the netrc file at path. Fails with a message that names the file when it cannot be read
// or is too large to be one.
std::string ReadNetrcFile(const std::string& path);

}  // namespace engine
