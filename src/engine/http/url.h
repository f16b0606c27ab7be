// Web addresses as the command line takes them: http://host[:port]/path?query, IPv6 literals in
// brackets, and the Location of a redirect resolved against the address that answered.
#pragma once

#include <string>

namespace engine {
struct Url {
    std::string Scheme;  // "http" or "https", in lower case
    std::string Host;    // a name or an address; an IPv6 literal without its brackets
    int Port = 0;
    std::string Target;  // the path and the query, as sent after "GET "; "/" at least

    bool Tls() const { return Scheme == "https"; }
    int DefaultPort() const { return Tls() ? 443 : 80; }
    // The value of the Host line: the host (bracketed when it is an IPv6 literal), with ":port"
    // when the port is not the scheme's own.
    std::string HostHeader() const;
    // The address written out again: scheme://host[:port]target.
    std::string Text() const;
};

// Parses an absolute http or https address. Fails with a message that names the text and what is
// wrong with it: another scheme, no host, a port that is not 1 to 65535, a space or a control
// character anywhere (a request line could not carry it), a user name or password in it.
Url ParseUrl(const std::string& text);

// The address a redirect's Location names, seen from base: an absolute address, one without its
// scheme ("//host/path"), an absolute path or a path relative to base's folder. The fragment is
// dropped.
Url ResolveLocation(const Url& base, const std::string& location);

}  // namespace engine
