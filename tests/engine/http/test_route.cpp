// The way to a server as a user gives it, as curl takes it: credentials (Basic, USER:PASSWORD, a
// netrc file), header lines, proxies and the hosts reached without one, and the endpoint each
// address of a job gets from them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/http/credentials.h"
#include "engine/http/endpoint.h"
#include "engine/http/header_line.h"
#include "engine/http/proxy.h"
#include "rtl/exception.h"

using namespace engine;

namespace {

// Checks how the user's settings turn into the place a request goes to and what goes with it. Text
// parsers turn credentials, netrc entries, header lines, proxies and a connect override into small
// values, and EndpointFor combines those with one address of a job and the job's original address.
// Most tests walk a table of rows, with SCOPED_TRACE naming the row that failed. Two rules recur:
// text that cannot be used throws instead of being guessed at, and a refusal must not repeat a
// password. The endpoint tests add that a login and an Authorization line belong to the original
// server alone.
TEST(Credentials, AreSentAsBasicAuthorizationAndTakenFromUserPasswordText) {
    // RFC 7617's own example.
    EXPECT_EQ(BasicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // The colon is encoded even when the password is empty: "a:" becomes YTo=.
    EXPECT_EQ(BasicAuthorization({"a", ""}), "Basic YTo=");
    // The first colon ends the user name, so later colons and an @ belong to the password:
    // "alice:p:a@ss" gives alice and p:a@ss.
    EXPECT_EQ(ParseUserPassword("alice:p:a@ss"), (Credentials{"alice", "p:a@ss"}));
    EXPECT_EQ(ParseUserPassword("alice:"), (Credentials{"alice", ""}));
    // Refused are a text without a colon, one with an empty user name and an empty one. A colon
    // with nothing after it is accepted above as an empty password.
    for (const char* bad : {"alice", ":secret", ""}) {
        SCOPED_TRACE(bad);
        try {
            ParseUserPassword(bad);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& failure) {
            // Only ":secret" can trip this: the message may say what is wrong but must not quote
            // the text that was given.
            EXPECT_EQ(failure.Message().find("secret"), std::string::npos) << failure.Message();
        }
    }
}

TEST(Credentials, ANetrcFileGivesTheEntryOfTheHostThenTheDefault) {
    // The text packs in what a reader could stumble over: a comment, one host twice in different
    // case, an entry spread over lines, a macro whose body runs to the blank line, quoted words
    // with backslash escapes, and the default at the end.
    const std::string netrc =
        "# passwords\n"
        "machine files.example login alice password one\n"
        "machine  FILES.example\n  login bob\n  password two\n"
        "macdef init\n  cd /pub\n  binary\n\n"
        "machine other.example login \"c d\" password \"q\\\"uote\\\\d\"\n"
        "default login anonymous password guest\n";
    struct Row {
        const char* host;
        const char* user;  // named in the address
        std::optional<Credentials> found;
    };
    // Without a user name the first entry of the host wins, so files.example gives alice. With bob
    // that entry is passed over for the second one. Host names compare without regard to case.
    const Row rows[] = {
        {"files.example", "", Credentials{"alice", "one"}},
        {"Files.Example", "bob", Credentials{"bob", "two"}},
        {"other.example", "", Credentials{"c d", "q\"uote\\d"}},
        {"elsewhere.example", "", Credentials{"anonymous", "guest"}},
        {"files.example", "carol", std::nullopt},  // carol has no entry, and the default is another's
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + row.user);
        EXPECT_EQ(NetrcCredentials(netrc, row.host, row.user), row.found);
    }
    // With neither a matching machine nor a default there are no credentials, which is not an
    // error.
    EXPECT_EQ(NetrcCredentials("machine a login x password y", "b"), std::nullopt);
    // An entry without a login fits whichever user the address names, and the result carries that
    // name: zed with the password y.
    EXPECT_EQ(NetrcCredentials("machine a password y", "a", "zed"), (Credentials{"zed", "y"}));
}

TEST(HeaderLine, IsTakenAsCurlTakesItAndRefusedWhereItWouldBreakTheRequest) {
    struct Row {
        const char* text;
        std::optional<HeaderLine> line;  // nothing: refused
    };
    // A colon with nothing after it gives a header without a value, while a semicolon gives one
    // with an empty value; curl drops its own header for the first and sends an empty one for the
    // second. A line break is refused because it would start a header of its own. Range and
    // Connection are refused by name, in lower case too.
    const Row rows[] = {
        {"X-Token: abc def ", HeaderLine{"X-Token", "abc def"}},
        {"Authorization:Bearer t", HeaderLine{"Authorization", "Bearer t"}},
        {"User-Agent:", HeaderLine{"User-Agent", std::nullopt}},
        {"X-Empty;", HeaderLine{"X-Empty", ""}},
        {"X-Bad: a\r\nInjected: b", std::nullopt},
        {"X Space: a", std::nullopt},
        {": a", std::nullopt},
        {"NoColon", std::nullopt},
        {"Range: bytes=0-", std::nullopt},
        {"connection: close", std::nullopt},
        {"X-Empty; but not", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        if (row.line) {
            EXPECT_EQ(ParseHeaderLine(row.text), *row.line);
        } else {
            EXPECT_THROW(ParseHeaderLine(row.text), Exception);
        }
    }
    // A cookie line stays behind on a redirect, whatever the case of its name, while an ordinary
    // header goes along.
    EXPECT_FALSE(ParseHeaderLine("cookie: a=1").FollowsRedirects());
    EXPECT_TRUE(ParseHeaderLine("X-Token: a").FollowsRedirects());
}

TEST(Proxy, IsReadAsCurlReadsItAndGoesForTheHostsNoProxyDoesNotName) {
    // Without a port the proxy gets 1080, curl's default, and not the 80 of a web address.
    EXPECT_EQ(ParseProxy("proxy.example"), (Proxy{"proxy.example", 1080, std::nullopt}));
    EXPECT_EQ(ParseProxy("http://proxy.example:3128/"), (Proxy{"proxy.example", 3128, std::nullopt}));
    // The last @ ends the credentials, so p@ss stays whole, while %40 in the user name is undone
    // to @. The scheme may be in capitals, and the brackets are not part of the host.
    EXPECT_EQ(ParseProxy("HTTP://u%40s:p@ss@[::1]:8080"), (Proxy{"::1", 8080, Credentials{"u@s", "p@ss"}}));
    EXPECT_EQ(ParseProxy("[::1]").Port, 1080);
    // Only plain http proxies are taken. Another scheme, port 0 or a missing host throws, so the
    // job does not quietly go by another way than the one asked for.
    for (const char* bad : {"https://proxy.example", "socks5://h:1080", "http://h:0", "http://"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseProxy(bad), Exception);
    }
    try {
        ParseProxy("socks5://u:Hunter2pw@h");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message().find("Hunter2pw"), std::string::npos) << failure.Message();
    }

    ProxySettings settings;
    settings.ForHttp = Proxy{"p", 1, std::nullopt};
    settings.ForHttps = Proxy{"q", 2, std::nullopt};
    // Entries are separated by commas with optional blanks around them; a leading dot and the
    // brackets of an IPv6 address make no difference to what they match.
    settings.NoProxy = "local.example, .intra.example,::1 , [fd00::2],127.0.0.1";
    struct Row {
        const char* url;
        std::optional<std::string> proxy;
    };
    const Row rows[] = {
        {"http://files.example/a", "p"},
        {"https://files.example/a", "q"},
        {"http://local.example:8080/a", std::nullopt},
        {"http://www.Local.example/a", std::nullopt},
        {"http://notlocal.example/a", "p"},
        {"http://local.example.org/a", "p"},
        {"http://a.intra.example/a", std::nullopt},
        {"http://intra.example/a", std::nullopt},
        {"http://[::1]:81/a", std::nullopt},
        {"http://[fd00::2]/a", std::nullopt},
        {"http://127.0.0.1/a", std::nullopt},
        {"http://127.0.0.10/a", "p"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const std::optional<Proxy> proxy = ProxyFor(settings, ParseUrl(row.url));
        EXPECT_EQ(proxy ? std::optional<std::string>(proxy->Host) : std::nullopt, row.proxy);
    }
    // A lone star turns the proxies off for every host.
    settings.NoProxy = "*";
    EXPECT_EQ(ProxyFor(settings, ParseUrl("http://files.example/a")), std::nullopt);
}

TEST(Proxy, TheEnvironmentIsReadAsCurlReadsIt) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        std::optional<std::string> http, https, noProxy;
    };
    // A scheme's own variable comes before all_proxy, and a lower-case name before its capitals. A
    // variable set to nothing still counts as set: with http_proxy empty and all_proxy at g:7,
    // http has no proxy and https gets g.
    const Row rows[] = {
        {"each its own", {{"http_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"no_proxy", "x"}}, "a", "b", "x"},
        // A web server's CGI sets HTTP_PROXY from a request's Proxy line: it is not read.
        {"HTTP_PROXY in capitals is not read", {{"HTTP_PROXY", "evil:1"}}, std::nullopt, std::nullopt, ""},
        {"all_proxy for both", {{"ALL_PROXY", "c:3"}, {"https_proxy", "d:4"}}, "c", "d", ""},
        {"the lower case first",
         {{"https_proxy", "e:5"}, {"HTTPS_PROXY", "f:6"}, {"NO_PROXY", "y"}},
         std::nullopt,
         "e",
         "y"},
        {"an empty one is none", {{"http_proxy", ""}, {"all_proxy", "g:7"}}, std::nullopt, "g", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row stands in for the process's environment, so the result does not depend on the
        // machine the test runs on.
        const ProxySettings settings =
            ProxiesFromEnvironment([&](const char* name) -> std::optional<std::string> {
                // Names compare exactly, case included; that is how the rows can tell which
                // spelling was asked for.
                for (const auto& [variable, value] : row.variables)
                    if (std::string(variable) == name) return std::string(value);
                return std::nullopt;
            });
        EXPECT_EQ(settings.ForHttp ? std::optional<std::string>(settings.ForHttp->Host) : std::nullopt,
                  row.http);
        EXPECT_EQ(settings.ForHttps ? std::optional<std::string>(settings.ForHttps->Host) : std::nullopt,
                  row.https);
        EXPECT_EQ(settings.NoProxy, row.noProxy);
    }
    try {
        ProxiesFromEnvironment([](const char* name) -> std::optional<std::string> {
            return std::string(name) == "https_proxy" ? std::optional<std::string>("socks5://h")
                                                      : std::nullopt;
        });
        ADD_FAILURE() << "accepted";
    } catch (const Exception& failure) {
        // Finding the text at position 0 means the message begins with it: the user learns which
        // variable holds the bad proxy.
        EXPECT_EQ(failure.Message().rfind("https_proxy: ", 0), 0u) << failure.Message();
    }
}

TEST(Endpoint, ConnectsWhereTheOverrideSaysForTheAddresssOwnServerOnly) {
    const Url original = ParseUrl("http://files.example:8080/a.iso");
    const ConnectOverride override = ParseConnectTo("[::1]:9000");
    EXPECT_EQ(override.Host, "::1");
    EXPECT_EQ(override.Port, 9000);
    struct Row {
        const char* address;
        const char* connectHost;
        int connectPort;
        const char* hostHeader;
    };
    // The override applies when host and port both match the original address, with the case of
    // the host ignored. Only the place to connect to changes: the first row connects to ::1 port
    // 9000 but still sends files.example:8080 as its Host.
    const Row rows[] = {
        {"http://files.example:8080/a.iso", "::1", 9000, "files.example:8080"},
        {"http://FILES.example:8080/mirror/a.iso", "::1", 9000, "FILES.example:8080"},  // another path
        {"http://files.example/a.iso", "files.example", 80, "files.example"},           // another port
        {"http://mirror.example:8080/a.iso", "mirror.example", 8080, "mirror.example:8080"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Endpoint endpoint = EndpointFor(ParseUrl(row.address), original, override);
        EXPECT_EQ(endpoint.ConnectHost, row.connectHost);
        EXPECT_EQ(endpoint.ConnectPort, row.connectPort);
        EXPECT_EQ(endpoint.HostHeader, row.hostHeader);
        // The server name is the address's own host even where the override connects elsewhere,
        // since TLS checks the certificate against that name.
        EXPECT_EQ(endpoint.ServerName, ParseUrl(row.address).Host);
    }
    EXPECT_EQ(EndpointFor(original, original, {}).ConnectHost, "files.example");
    // Host and port are both required, and an IPv6 address needs its brackets, since in ::1:80 the
    // port could not be told from the address. The port must be a number from 1 to 65535.
    for (const char* bad :
         {"127.0.0.1", "127.0.0.1:", ":80", "::1:80", "[::1]", "h:0", "h:65536", "h:8o", "h :80"})
        EXPECT_THROW(ParseConnectTo(bad), Exception) << bad;
    EXPECT_EQ(ParseConnectTo("").Host, "");
}

TEST(Endpoint, APasswordAndTheUsersCredentialLinesStayWithTheOriginalServerAndAProxyIsAskedForIt) {
    const Url original = ParseUrl("https://files.example/a.iso");
    Route route(ParseConnectTo("127.0.0.1:8443"));
    route.Login = Credentials{"alice", "pw"};
    // One line carries credentials and one does not, so the count of headers in a row shows
    // whether the first was kept: 2 for the original server, 1 elsewhere.
    route.Headers = {ParseHeaderLine("Authorization: Bearer t"), ParseHeaderLine("X-Trace: 1")};
    route.Proxies.ForHttps = Proxy{"proxy.example", 3128, std::nullopt};
    route.Proxies.NoProxy = "direct.example";
    struct Row {
        const char* address;
        const char* authorization;
        size_t headers;
        const char* connectHost;
        const char* proxied;  // "": no proxy
        const char* text;
    };
    const Row rows[] = {
        {"https://files.example/other.iso", "Basic YWxpY2U6cHc=", 2, "proxy.example", "127.0.0.1:8443",
         "127.0.0.1:8443 through the proxy proxy.example:3128"},
        {"https://mirror.example/a.iso", "", 1, "proxy.example", "mirror.example:443",
         "mirror.example:443 through the proxy proxy.example:3128"},
        {"https://bob:bw@mirror.example/a.iso", "Basic Ym9iOmJ3", 1, "proxy.example", "mirror.example:443",
         "mirror.example:443 through the proxy proxy.example:3128"},
        {"https://direct.example/a.iso", "", 1, "direct.example", "", "direct.example:443"},
        {"http://files.example/a.iso", "", 1, "files.example", "", "files.example:80"},  // another scheme
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const Endpoint endpoint = EndpointFor(ParseUrl(row.address), original, route);
        EXPECT_EQ(endpoint.Authorization, row.authorization);
        EXPECT_EQ(endpoint.Headers.size(), row.headers);
        // X-Trace is last in every row, so where one header is left, the missing one is the
        // Authorization line.
        EXPECT_EQ(endpoint.Headers.back().Name, "X-Trace");
        EXPECT_EQ(endpoint.ConnectHost, row.connectHost);
        // Through a proxy the connection goes to the proxy's host, and this field holds the host
        // and port that the proxy is asked for.
        EXPECT_EQ(endpoint.ProxiedAuthority, row.proxied);
        EXPECT_EQ(endpoint.Text(), row.text);
    }
}

}  // namespace
