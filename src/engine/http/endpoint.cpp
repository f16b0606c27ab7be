// Endpoints from web addresses, and the --connect-to override.
#include "engine/http/endpoint.h"

#include "rtl/exception.h"

namespace engine {
namespace {

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
    throw Exception("\"" + text + "\" is not HOST:PORT: " + why);
}

}  // namespace

std::string Endpoint::Text() const {
    // ProxiedAuthority already has its brackets, and ConnectHost is the proxy's by now, so the
    // server is named from the former.
    if (Via) return ProxiedAuthority + " through the proxy " + Via->Text();
    const std::string host =
        ConnectHost.find(':') != std::string::npos ? "[" + ConnectHost + "]" : ConnectHost;
    return host + ":" + std::to_string(ConnectPort);
}

ConnectOverride ParseConnectTo(const std::string& text) {
    if (text.empty()) return {};
    for (const char c : text) {
        // Unsigned, so that bytes from 128 up do not turn negative and pass for control
        // characters.
        const auto code = static_cast<unsigned char>(c);
        if (code <= 32 || code == 127) Refuse(text, "it holds a space or a control character");
    }
    ConnectOverride override;
    size_t portStart = 0;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) Refuse(text, "its IPv6 address has no closing bracket");
        override.Host = text.substr(1, close - 1);
        if (close + 1 >= text.size() || text[close + 1] != ':') Refuse(text, "it names no port");
        // For "[::1]:8443" the bracket closes at 4, the host is the three characters "::1", and
        // the port starts at 6.
        portStart = close + 2;
    } else {
        // The last colon is taken so that a bare "::1:443" leaves "::1" as the host, which the
        // check for a colon then refuses.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) Refuse(text, "it names no port");
        override.Host = text.substr(0, colon);
        if (override.Host.find(':') != std::string::npos) Refuse(text, "an IPv6 address goes in brackets");
        portStart = colon + 1;
    }
    if (override.Host.empty()) Refuse(text, "it names no host");
    if (override.Host.find_first_of("/@[]") != std::string::npos)
        Refuse(text, "its host holds a character no host name has");
    const std::string port = text.substr(portStart);
    // Five digits at most keep the sum below within an int: 99999 is the largest it can reach.
    if (port.empty() || port.size() > 5) Refuse(text, "its port is not between 1 and 65535");
    for (const char c : port) {
        if (c < '0' || c > '9') Refuse(text, "its port is not a number");
        override.Port = override.Port * 10 + (c - '0');
    }
    // Zero and 65536 to 99999 get through the digit check and are refused here.
    if (override.Port < 1 || override.Port > 65535) Refuse(text, "its port is not between 1 and 65535");
    return override;
}

Endpoint EndpointFor(const Url& url, const Url& original, const Route& route) {
    Endpoint endpoint;
    endpoint.ConnectHost = url.Host;
    endpoint.ConnectPort = url.Port;
    endpoint.HostHeader = url.HostHeader();
    endpoint.Tls = url.Tls();
    // The Host line and the TLS name come from the URL and stay so when the override or a proxy
    // changes the address connected to.
    endpoint.ServerName = url.Host;
    const bool sameServer = url.SameServer(original);
    if (!route.ConnectTo.Host.empty() && sameServer) {
        endpoint.ConnectHost = route.ConnectTo.Host;
        endpoint.ConnectPort = route.ConnectTo.Port;
    }
    // On the original server the given login goes before a user name in the URL.
    if (sameServer && route.Login)
        endpoint.Authorization = BasicAuthorization(*route.Login);
    else if (!url.User.empty())
        endpoint.Authorization = BasicAuthorization({url.User, url.Password.value_or("")});
    for (const HeaderLine& line : route.Headers)
        if (sameServer || line.FollowsRedirects()) endpoint.Headers.push_back(line);
    // The proxy is chosen by the URL, not by the override's address.
    endpoint.Via = ProxyFor(route.Proxies, url);
    if (endpoint.Via) {
        const std::string host = endpoint.ConnectHost.find(':') != std::string::npos
                                     ? "[" + endpoint.ConnectHost + "]"
                                     : endpoint.ConnectHost;
        // Built after the override and before the proxy's address replaces ConnectHost, so the
        // proxy is asked for the overridden server. "::1" and 443 give "[::1]:443".
        endpoint.ProxiedAuthority = host + ":" + std::to_string(endpoint.ConnectPort);
        endpoint.ConnectHost = endpoint.Via->Host;
        endpoint.ConnectPort = endpoint.Via->Port;
    }
    return endpoint;
}

}  // namespace engine
