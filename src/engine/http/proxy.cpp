// Proxies: their addresses, the environment's settings, and which requests go through one.
#include "engine/http/proxy.h"

#include "rtl/ascii_text.h"
#include "rtl/exception.h"

namespace engine {
namespace {

// Whether host is name, or lies within the domain name.
bool WithinName(std::string_view host, std::string_view name) {
    // With the dot gone, ".example.org" covers example.org itself as well as the hosts under it.
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    // Empty entries, as in "a,,b", match nothing; without this, a host ending in a dot would match
    // them.
    if (name.empty()) return false;
    if (ascii_text::EqualNoCase(host, name)) return true;
    return host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
           ascii_text::EqualNoCase(host.substr(host.size() - name.size()), name);
}

bool Excluded(const std::string& noProxy, const std::string& host) {
    size_t pos = 0;
    while (pos <= noProxy.size()) {
        size_t comma = noProxy.find(',', pos);
        // The last name has no comma after it: the end of the list stands in, and pos then passes
        // the size and ends the loop.
        if (comma == std::string::npos) comma = noProxy.size();
        std::string_view name = ascii_text::Trim(std::string_view(noProxy).substr(pos, comma - pos));
        if (name == "*") return true;
        // An IPv6 address may come in brackets.
        if (name.size() > 2 && name.front() == '[' && name.back() == ']')
            name = name.substr(1, name.size() - 2);
        if (WithinName(host, name)) return true;
        pos = comma + 1;
    }
    return false;
}

}  // namespace

std::string Proxy::Text() const {
    // A colon in Host marks an IPv6 literal, whose last group would run into the port without
    // brackets.
    const std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    return host + ":" + std::to_string(Port);
}

Proxy ParseProxy(const std::string& text) {
    const size_t colon = text.find("://");
    const std::string scheme = colon == std::string::npos ? "http" : ascii_text::Lower(text.substr(0, colon));
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 3);
    if (scheme != "http")
        throw Exception("\"" + WithoutPassword(text) + "\" is not a proxy this program can use: it speaks " +
                        scheme + ", not plain HTTP (http://)");
    // The scheme is put back so that ParseUrl takes the text apart the same way whether it was
    // given or not.
    const Url url = ParseUrl("http://" + rest);
    Proxy proxy;
    proxy.Host = url.Host;
    // The port is the address's when it names one (ParseUrl's default, 80, is not a proxy's).
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // The login has to go first: in "user:pw@host" its colon would otherwise pass for the one
    // before a port.
    const std::string hostPort =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    const size_t portColon = hostPort.rfind(':');
    // A "]" after the last colon means that the colon belongs to an IPv6 address: "[::1]" names no
    // port, "[::1]:3128" does. "host:" names none either and keeps kDefaultPort.
    const bool portGiven = portColon != std::string::npos && portColon + 1 < hostPort.size() &&
                           hostPort.find(']', portColon) == std::string::npos;
    if (portGiven) proxy.Port = url.Port;
    if (!url.User.empty()) proxy.Login = Credentials{url.User, url.Password.value_or("")};
    return proxy;
}

std::optional<Proxy> ProxyFor(const ProxySettings& settings, const Url& url) {
    // Chosen by the scheme of the address asked for; the proxy itself is spoken to in plain HTTP
    // either way.
    const std::optional<Proxy>& proxy = url.Tls() ? settings.ForHttps : settings.ForHttp;
    if (!proxy || Excluded(settings.NoProxy, url.Host)) return std::nullopt;
    return proxy;
}

ProxySettings ProxiesFromEnvironment(
    const std::function<std::optional<std::string>(const char* name)>& variable) {
    // Gives the first variable that is set, even to an empty value, along with its name for error
    // messages; a null name means that none is set.
    const auto first = [&](std::initializer_list<const char*> names) -> std::pair<const char*, std::string> {
        for (const char* name : names)
            if (auto value = variable(name)) return {name, *value};
        return {nullptr, {}};
    };
    const auto proxy = [](const std::pair<const char*, std::string>& found) -> std::optional<Proxy> {
        if (found.first == nullptr || found.second.empty()) return std::nullopt;
        try {
            return ParseProxy(found.second);
        } catch (const Exception& error) {
            throw Exception(std::string(found.first) + ": " + error.Message());
        }
    };
    ProxySettings settings;
    const auto all = first({"all_proxy", "ALL_PROXY"});
    const auto http = first({"http_proxy"});
    const auto https = first({"https_proxy", "HTTPS_PROXY"});
    settings.ForHttp = proxy(http.first != nullptr ? http : all);
    settings.ForHttps = proxy(https.first != nullptr ? https : all);
    settings.NoProxy = first({"no_proxy", "NO_PROXY"}).second;
    return settings;
}

}  // namespace engine
