// HTTP proxies as curl, wget and apt take them: --proxy, or http_proxy for http:// addresses,
// https_proxy (or HTTPS_PROXY) for https:// ones, all_proxy (or ALL_PROXY) for both, and the
// hosts no_proxy (or NO_PROXY, or --noproxy) reaches without one. A request for an http:// address
// goes to the proxy whole ("GET http://host/path"); one for an https:// address goes through a
// tunnel the proxy opens (CONNECT host:port), with TLS to the server itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/http/credentials.h"
#include "engine/http/url.h"

namespace engine {
struct Proxy {
    static constexpr int kDefaultPort = 1080;  // as curl takes a proxy without a port

    std::string Host;  // a name or an address; an IPv6 literal without brackets
    int Port = kDefaultPort;
    std::optional<Credentials> Login;  // sent to the proxy (Proxy-Authorization: Basic)

    bool operator==(const Proxy&) const = default;
    // "host:port" as a user reads it, bracketed for IPv6.
    std::string Text() const;
};

// "[http://][user:password@]host[:port][/]", as --proxy and the variables take it. Fails with a
// message that names the text (its password as "***") and what is wrong: another kind of proxy
// (https://, socks...), or what ParseUrl refuses.
Proxy ParseProxy(const std::string& text);

struct ProxySettings {
    std::optional<Proxy> ForHttp;
    std::optional<Proxy> ForHttps;
    // The hosts reached without a proxy, as no_proxy lists them: names separated by commas, each
    // the host itself or a domain that holds it (a leading dot changes nothing); "*": every host.
    std::string NoProxy;

    bool operator==(const ProxySettings&) const = default;
};

// The proxy a request for url goes through, or nothing.
std::optional<Proxy> ProxyFor(const ProxySettings& settings, const Url& url);

// The settings the environment gives, read through variable (nothing: the variable is not set):
// http_proxy in lower case only (a web server's CGI sets HTTP_PROXY from a request's Proxy
// header), the others in either case, the lower first; an empty one is no proxy. Fails as
// ParseProxy does, naming the variable.
ProxySettings ProxiesFromEnvironment(
    const std::function<std::optional<std::string>(const char* name)>& variable);

}  // namespace engine
