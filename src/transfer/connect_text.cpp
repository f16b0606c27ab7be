// The Connect field's text, and the name in the Host line's value.
#include "transfer/connect_text.h"

#include "rtl/ascii_text.h"
#include "rtl/exception.h"

namespace {

constexpr std::string_view kTlsPrefix = "https://";

[[noreturn]] void Refuse(const std::string& why) { throw Exception("The Connect field " + why); }

}  // namespace

ConnectText ParseConnectText(const std::string& text) {
    // Without the prefix the text comes back unchecked and untrimmed, so "name:8080" stays whole
    // as the host.
    if (!ascii_text::StartsWithNoCase(text, kTlsPrefix)) return {text, false};
    std::string host = text.substr(kTlsPrefix.size());
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty()) Refuse("names no server after https://");
    for (const char c : host) {
        // Where char is signed, bytes above 127 would be negative and refused as control
        // characters; the cast lets them pass.
        const auto code = static_cast<unsigned char>(c);
        if (code <= 32 || code == 127) Refuse("holds a space or a control character after https://");
        if (c == '/' || c == '?' || c == '#' || c == '@')
            Refuse(
                "takes a server's name or address after https://, without a path: the path goes in "
                "\"Filename on server\"");
    }
    if (host.front() == '[') {
        // Under three characters nothing stands between the brackets, as in "[]"; "[::1]" has five
        // and gives "::1".
        if (host.back() != ']' || host.size() < 3)
            Refuse("holds an IPv6 address without its closing bracket, or with something after it");
        return {host.substr(1, host.size() - 2), true};
    }
    // Exactly one colon means a port; "::1" has its first at 0 and its last at 1, so it passes.
    if (host.find(':') != std::string::npos && host.find(':') == host.rfind(':'))
        Refuse("holds a port after the name: the port goes in the field beside it");
    return {host, true};
}

std::string HostNameOf(const std::string& hostValue) {
    const std::string value(ascii_text::Trim(hostValue));
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        // In "[::1]:443" close is 4, so three characters from index 1 give "::1"; an unclosed
        // bracket leaves all after it.
        return close == std::string::npos ? value.substr(1) : value.substr(1, close - 1);
    }
    const size_t colon = value.find(':');
    // Two colons or more: an IPv6 address without brackets, which has no port.
    if (colon == std::string::npos || colon != value.rfind(':')) return value;
    // A value of ":8080" gives an empty name, for which FetchRangeWith uses the connect host.
    return value.substr(0, colon);
}
