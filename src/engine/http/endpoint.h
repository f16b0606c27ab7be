// Where a connection goes and what its requests carry: the address and port to connect to, the
// name the Host line carries, whether it speaks TLS, the proxy it goes through, the credentials
// and header lines of its requests. A --connect-to HOST:PORT sends the URL's own host and port
// elsewhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/http/credentials.h"
#include "engine/http/header_line.h"
#include "engine/http/proxy.h"
#include "engine/http/url.h"

namespace engine {
struct Endpoint {
    std::string ConnectHost;  // a name or an address; an IPv6 literal without brackets: the
    int ConnectPort = 0;      // proxy's when there is one
    std::string HostHeader;   // the Host line's value
    bool Tls = false;
    // The name TLS sends and checks the certificate against: the Host line's host, without its
    // port or brackets, whatever address is connected to.
    std::string ServerName;
    // The proxy connections go to, and "host:port" of the server it is asked to reach (through a
    // tunnel for TLS, in each request line's address otherwise).
    std::optional<Proxy> Via = {};
    std::string ProxiedAuthority = {};
    std::string Authorization = {};        // the Authorization line's value ("Basic ..."); empty: none
    std::vector<HeaderLine> Headers = {};  // the user's own lines

    bool operator==(const Endpoint&) const = default;
    // "host:port" as a user reads it, bracketed for IPv6, and " through the proxy host:port".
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

// The way a job reaches its server, as the user gave it.
struct Route {
    Route() = default;
    Route(ConnectOverride connectTo) : ConnectTo(std::move(connectTo)) {}  // NOLINT: an override alone

    ConnectOverride ConnectTo;
    std::optional<Credentials> Login;  // for the original address's server
    std::vector<HeaderLine> Headers;
    ProxySettings Proxies;
};

// Where url is reached, for a job whose address was original. The override and the login apply to
// the original address's server only (scheme, host, port), so a redirect to another server
// connects there itself and carries no password there (but the one its own address may hold),
// while one to another path stays on the override. The user's Authorization and Cookie lines
// stay with the original server too; the other lines go everywhere.
Endpoint EndpointFor(const Url& url, const Url& original, const Route& route);

}  // namespace engine
