// Where a connection goes: the address and port to connect to, the name the Host line carries,
// and whether it speaks TLS. A --connect-to HOST:PORT sends the URL's own host and port elsewhere.
#pragma once

#include <string>

#include "engine/http/url.h"

namespace engine {
struct Endpoint {
    std::string ConnectHost;  // a name or an address; an IPv6 literal without brackets
    int ConnectPort = 0;
    std::string HostHeader;  // the Host line's value
    bool Tls = false;
    // The name TLS sends and checks the certificate against: the Host line's host, without its
    // port or brackets, whatever address is connected to.
    std::string ServerName;

    bool operator==(const Endpoint&) const = default;
    // "host:port" as a user reads it, bracketed for IPv6.
    std::string Text() const;
};

// "HOST:PORT" (an IPv6 host in brackets): where connections to the URL's own host go instead.
struct ConnectOverride {
    std::string Host;  // empty: no override
    int Port = 0;
};

// Parses the text of --connect-to; empty text is no override. Fails with a message that names
// the text and what is wrong with it.
ConnectOverride ParseConnectTo(const std::string& text);

// Where url is reached. The override applies to the original address's host and port only, so a
// redirect to another server connects there itself, while one to another path stays on the
// override.
Endpoint EndpointFor(const Url& url, const Url& original, const ConnectOverride& override);

}  // namespace engine
