// Parsing web addresses and resolving the Location of a redirect.
#include "engine/http/url.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/http/percent_encoding.h"
#include "rtl/ascii_text.h"
#include "rtl/exception.h"

namespace engine {
namespace {

// Turns address text into a Url and back. ParseUrl checks the whole text first, then cuts off
// scheme, fragment, user, host and port, and passes what remains to NormaliseTarget, which cleans
// the path and leaves the query's dots alone. ResolveLocation hands a reference with its own host
// to ParseUrl; for the others it copies the base and replaces only the target. A rejection is
// thrown from Refuse, so the parsing code goes on without error results to test.
[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
    throw Exception("\"" + WithoutPassword(text) + "\" is not a web address this program can use: " + why);
}

// One fixed text for every password, so not even its length shows.
constexpr std::string_view kHidden = "***";

// A space or a control character would end the request line or start another.
void RequireSendable(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a byte from 128 up would be negative and count as a control
        // character; the cast lets UTF-8 text through.
        const auto code = static_cast<unsigned char>(c);
        if (code <= 32 || code == 127) Refuse(text, "it holds a space or a control character");
    }
}

// The scheme before "://", or empty when the text does not start with one.
std::string SchemeOf(const std::string& text) {
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return {};
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool allowed =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!allowed) return {};
    }
    return text.substr(0, colon);
}

// Without a "#", find gives npos and substr keeps the whole text.
std::string WithoutFragment(const std::string& text) { return text.substr(0, text.find('#')); }

// The path with its "." and ".." segments taken out, as a browser resolves them.
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> segments;
    size_t pos = 1;  // the path starts with "/"
    bool endsInFolder = false;
    // The "<=" gives a path that ends in "/" a last, empty segment, which keeps the slash: "/a/b/"
    // becomes "a", "b", "" and is joined to "/a/b/" again.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string segment = path.substr(pos, slash - pos);
        // Overwritten by each segment, so after the loop it tells about the last one alone:
        // "/a/b/.." leaves "a" and gets its closing slash, "/a/".
        endsInFolder = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." at the root has nothing to take away and is dropped: "/../x" gives "/x".
            if (!segments.empty()) segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        pos = slash + 1;
    }
    std::string result;
    for (const std::string& segment : segments) result += "/" + segment;
    if (endsInFolder || result.empty()) result += "/";
    return result;
}

// Splits a target into its path and its query (with the "?"), cleans the path, and escapes what a
// request line sends only escaped.
std::string NormaliseTarget(const std::string& target) {
    // The query is set apart first, so that dots in it stay: "/a/../b?p=../c" becomes "/b?p=../c".
    const size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question);
    return PercentEncodedBeyondAscii(RemoveDotSegments(path.empty() ? "/" : path) + query);
}

// Where the authority of an address given as text ends, and where its user name and password end
// ("@"; npos: none). The last "@" counts, as curl reads it: a password may hold one unescaped.
struct Authority {
    size_t Begin = std::string::npos;  // after "://"
    size_t End = 0;
    size_t At = std::string::npos;
};
Authority AuthorityOf(std::string_view text) {
    Authority authority;
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos) return authority;
    authority.Begin = colon + 3;
    // find_first_of gives npos when no path, query or fragment follows; min turns that into the
    // end of the text.
    authority.End = std::min(text.find_first_of("/?#", authority.Begin), text.size());
    // The search stops at End, so an "@" in the path does not count, and one before "://" is ruled
    // out by the test against Begin.
    const size_t at = text.substr(0, authority.End).rfind('@');
    if (at != std::string_view::npos && at >= authority.Begin) authority.At = at;
    return authority;
}

}  // namespace

std::string Url::HostHeader() const {
    // The colon is a sure sign of IPv6: ParseUrl cuts an unbracketed host at its first colon. Host
    // "::1" with port 8080 gives "[::1]:8080".
    std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
    // Appended in two steps: GCC 12 at -O3 takes ":" + std::to_string(...) for an overlapping copy.
    if (Port != DefaultPort()) host.append(":").append(std::to_string(Port));
    return host;
}

// Appended piece by piece: GCC 12 at -O3 takes a chain of + for overlapping copies.
std::string Url::Text() const {
    // An empty password that was given still shows as "***", since the optional is tested and not
    // its content. User is written with its escapes undone, so the result is for reading and may
    // not parse back to the same Url.
    std::string text = Scheme;
    text.append("://");
    if (!User.empty() || Password) {
        text.append(User);
        if (Password) text.append(":").append(kHidden);
        text.append("@");
    }
    return text.append(HostHeader()).append(Target);
}

std::string Url::AbsoluteForm() const {
    std::string text = Scheme;
    return text.append("://").append(HostHeader()).append(Target);
}

bool Url::SameServer(const Url& other) const {
    return Scheme == other.Scheme && ascii_text::EqualNoCase(Host, other.Host) && Port == other.Port;
}

std::string WithoutPassword(std::string_view text) {
    const Authority authority = AuthorityOf(text);
    if (authority.At == std::string::npos) return std::string(text);
    const size_t colon = text.substr(0, authority.At).find(':', authority.Begin);
    if (colon == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, colon + 1)).append(kHidden).append(text.substr(authority.At));
}

Url ParseUrl(const std::string& text) {
    // Tested before any escape is undone: a user name or password may still gain a space from
    // "%20", but Host and Target are cut from text that holds none.
    RequireSendable(text);
    const std::string scheme = ascii_text::Lower(SchemeOf(text));
    if (scheme.empty()) Refuse(text, "it does not start with http:// or https://");
    if (scheme != "http" && scheme != "https") Refuse(text, scheme + " is not http or https");
    Url url;
    url.Scheme = scheme;
    // With the fragment gone here, the search for the authority's end need not look for "#".
    const std::string rest = WithoutFragment(text.substr(scheme.size() + 3));
    const size_t authorityEnd = rest.find_first_of("/?");
    std::string authority = rest.substr(0, authorityEnd);
    // The last "@" counts, as in AuthorityOf, so what is parsed as the password is also what
    // WithoutPassword hides.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        // Split before decoding, so an escaped colon belongs to the name: "a%3Ab:c" is user "a:b"
        // with password "c". Later colons belong to the password.
        const size_t colon = userInfo.find(':');
        url.User = PercentDecoded(userInfo.substr(0, colon));
        if (colon != std::string::npos) url.Password = PercentDecoded(userInfo.substr(colon + 1));
        if (url.User.empty()) Refuse(text, "it gives a password without a user name");
        authority = authority.substr(at + 1);
    }
    std::string portText;
    // Brackets are looked at first because an IPv6 address is full of colons that the other branch
    // would take for the port's. "[::1]:8080" gives host "::1" and port text "8080".
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) Refuse(text, "its IPv6 address has no closing bracket");
        url.Host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') Refuse(text, "something follows its IPv6 address");
        if (!after.empty()) portText = after.substr(1);
        // HostHeader brackets a host only if it holds a colon; any other would lose its brackets
        // there.
        if (url.Host.find(':') == std::string::npos) Refuse(text, "only IPv6 addresses go in brackets");
    } else {
        const size_t colon = authority.find(':');
        url.Host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (url.Host.empty()) Refuse(text, "it names no host");
    url.Port = url.DefaultPort();
    if (!portText.empty()) {
        // At most five digits keep the sum below 100000, so the int cannot overflow before the
        // range is tested.
        if (portText.size() > 5) Refuse(text, "its port is not between 1 and 65535");
        int port = 0;
        for (const char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) Refuse(text, "its port is not a number");
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) Refuse(text, "its port is not between 1 and 65535");
        url.Port = port;
    }
    url.Target = NormaliseTarget(authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd));
    return url;
}

Url ResolveLocation(const Url& base, const std::string& location) {
    const std::string reference(ascii_text::Trim(location));
    RequireSendable(reference);
    if (!SchemeOf(reference).empty()) return ParseUrl(reference);
    // Must come before the test for a single "/", which this form would pass too.
    if (reference.rfind("//", 0) == 0) return ParseUrl(base.Scheme + ":" + reference);
    // The copy keeps the base's user and password; an address that went through ParseUrl has only
    // those the Location itself gives.
    Url url = base;
    const std::string target = WithoutFragment(reference);
    const std::string basePath = base.Target.substr(0, base.Target.find('?'));
    // An empty Location, or one that is only a fragment, names the base itself, its query
    // included.
    if (target.empty()) {
        url.Target = base.Target;
    } else if (target[0] == '/') {
        url.Target = NormaliseTarget(target);
    } else if (target[0] == '?') {
        url.Target = basePath + target;
    } else {
        // Everything after the base path's last "/" gives way to the reference: "../c" seen from
        // "/a/b?x=1" becomes "/a/../c", then "/c".
        url.Target = NormaliseTarget(basePath.substr(0, basePath.rfind('/') + 1) + target);
    }
    return url;
}

}  // namespace engine
