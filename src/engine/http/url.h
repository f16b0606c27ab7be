// Web addresses as the command line takes them: http://[user[:password]@]host[:port]/path?query,
// IPv6 literals in brackets, and the Location of a redirect resolved against the address that
// answered. A password is never written out: wherever an address is shown it stands as "***".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {
struct Url {
    std::string Scheme;  // "http" or "https", in lower case
    std::string Host;    // a name or an address; an IPv6 literal without its brackets
    int Port = 0;
    std::string Target;  // the path and the query, as sent after "GET "; "/" at least, with
                         // every byte past ASCII %XX-escaped
    // The user name and password the address carries (user:password@), their escapes undone.
    std::string User;                     // empty: none
    std::optional<std::string> Password;  // nothing: none given (not even an empty one)

    bool Tls() const { return Scheme == "https"; }
    int DefaultPort() const { return Tls() ? 443 : 80; }
    // The value of the Host line: the host (bracketed when it is an IPv6 literal), with ":port"
    // when the port is not the scheme's own.
    std::string HostHeader() const;
    // The address written out again, as a user reads it: scheme://[user[:***]@]host[:port]target.
    std::string Text() const;
    // The address as a proxy is asked for it: scheme://host[:port]target, without a user.
    std::string AbsoluteForm() const;
    // The same server: scheme, host (in any case) and port.
    bool SameServer(const Url& other) const;
};

// Parses an absolute http or https address. Fails with a message that names the text (its password
// as "***") and what is wrong with it: another scheme, no host, a port that is not 1 to 65535, a
// space or a control character anywhere (a request line could not carry it).
Url ParseUrl(const std::string& text);

// text, an address as it was given, with the password of its user:password@ as "***": for messages
// that repeat what was given.
std::string WithoutPassword(std::string_view text);

// The address a redirect's Location names, seen from base: an absolute address, one without its
// scheme ("//host/path"), an absolute path or a path relative to base's folder. The fragment is
// dropped.
Url ResolveLocation(const Url& base, const std::string& location);

}  // namespace engine
