// Web addresses: what the command line accepts, how it is sent, and where a redirect leads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/http/url.h"
#include "rtl/exception.h"

using namespace engine;

namespace {

// Checks how web addresses are taken apart, refused, shown and followed. ParseUrl splits a text
// into the parts a request needs, and ResolveLocation reads a redirect's Location against the
// address that sent it. Both throw for an address that cannot be used, with the reason in the
// message. Credentials are split off into fields of their own, and the rows check that passwords
// stay out of the Host line, the printed address and the messages.
TEST(Url, ParsesWhatUsersTypeIntoTheHostLineAndTheRequestTarget) {
    struct Row {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* hostHeader;
    };
    // The port is left out of the Host line only when it is the scheme's default: 80 is dropped
    // for http but kept for https. An empty port means the default, an empty path becomes /, and a
    // fragment is not sent. Dot segments are resolved, so /a/./b/../c/ becomes /a/c/. The brackets
    // of an IPv6 address are absent from the host but return in the Host line.
    const Row rows[] = {
        {"http://example.org/files/big.iso", "http", "example.org", 80, "/files/big.iso", "example.org"},
        {"HTTP://Example.org", "http", "Example.org", 80, "/", "Example.org"},
        {"http://example.org:8080/a?b=1&c", "http", "example.org", 8080, "/a?b=1&c", "example.org:8080"},
        {"http://example.org:80/a", "http", "example.org", 80, "/a", "example.org"},
        {"https://example.org/a", "https", "example.org", 443, "/a", "example.org"},
        {"https://example.org:80/a", "https", "example.org", 80, "/a", "example.org:80"},
        {"http://example.org?q", "http", "example.org", 80, "/?q", "example.org"},
        {"http://example.org/a#part", "http", "example.org", 80, "/a", "example.org"},
        {"http://example.org:/a", "http", "example.org", 80, "/a", "example.org"},
        {"http://127.0.0.1:65535/x", "http", "127.0.0.1", 65535, "/x", "127.0.0.1:65535"},
        {"http://[::1]:8080/x", "http", "::1", 8080, "/x", "[::1]:8080"},
        {"http://[2001:db8::7]/x", "http", "2001:db8::7", 80, "/x", "[2001:db8::7]"},
        {"http://h/a/./b/../c/", "http", "h", 80, "/a/c/", "h"},
        {"http://h/%41%20b", "http", "h", 80, "/%41%20b", "h"},
        // Bytes past ASCII go %XX-escaped in the request line, escapes already there as they are.
        {"http://h/pr\xc3\xbc%66ung/\xe2\x9c\x93?q=\xc3\xa9", "http", "h", 80,
         "/pr%C3%BC%66ung/%E2%9C%93?q=%C3%A9", "h"},
        {"http://alice:Hunter2pw@h:81/a", "http", "h", 81, "/a", "h:81"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Url url = ParseUrl(row.text);
        EXPECT_EQ(url.Scheme, row.scheme);
        EXPECT_EQ(url.Host, row.host);
        EXPECT_EQ(url.Port, row.port);
        EXPECT_EQ(url.Target, row.target);
        EXPECT_EQ(url.HostHeader(), row.hostHeader);
    }
}

TEST(Url, RefusesAddressesItCannotUseAndSaysWhy) {
    struct Row {
        // A std::string and not a pointer, because one row holds a zero byte and a C string would
        // end there. Its length of 12 counts the ten characters before that byte, the byte itself
        // and the b after it.
        std::string text;
        const char* why;
    };
    // A line break in an address would end the request line and let the rest pass as a header, so
    // control characters are refused, not escaped.
    const Row rows[] = {
        {"example.org/a", "it does not start with http:// or https://"},
        {"ftp://example.org/a", "ftp is not http or https"},
        {"http:///a", "it names no host"},
        {"http://:80/a", "it names no host"},
        {"http://h:0/a", "its port is not between 1 and 65535"},
        {"http://h:65536/a", "its port is not between 1 and 65535"},
        {"http://h:123456/a", "its port is not between 1 and 65535"},
        {"http://h:8o/a", "its port is not a number"},
        {"http://:secret@h/a", "it gives a password without a user name"},
        {"http://[::1/a", "its IPv6 address has no closing bracket"},
        {"http://[::1]x/a", "something follows its IPv6 address"},
        {"http://[example.org]/a", "only IPv6 addresses go in brackets"},
        {"http://h/a b", "it holds a space or a control character"},
        {"http://h/a\r\nX-Injected: yes", "it holds a space or a control character"},
        {std::string("http://h/a\0b", 12), "it holds a space or a control character"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        try {
            ParseUrl(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const Exception& failure) {
            // The whole message is compared, so rewording it means changing this test. The address
            // is quoted with its password masked, which keeps it recognizable to the user.
            EXPECT_EQ(failure.Message(), "\"" + WithoutPassword(row.text) +
                                             "\" is not a web address this program can use: " + row.why);
            // Checked apart from the comparison above, which uses WithoutPassword itself and would
            // still pass if that function let the password through.
            EXPECT_EQ(failure.Message().find("secret"), std::string::npos);
        }
    }
}

TEST(Url, AUserAndPasswordAreTakenWithTheirEscapesUndoneAndThePasswordIsNeverShown) {
    struct Row {
        const char* text;
        const char* user;
        // No password and an empty one differ: "bob@" gives nothing, "bob:@" gives an empty text,
        // and the latter is still shown as ***.
        std::optional<std::string> password;
        const char* shown;
    };
    // Escapes are undone only after the split, so p%3Ass gives the password p:ss. The shown form
    // keeps the user name as it was typed, al%40ice, and replaces just the password.
    const Row rows[] = {
        {"http://alice:Hunter2pw@h/a", "alice", "Hunter2pw", "http://alice:***@h/a"},
        {"https://al%40ice:p%3Ass@h:8443/a", "al@ice", "p:ss", "https://al%40ice:***@h:8443/a"},
        {"http://bob:p@ss@h/a", "bob", "p@ss", "http://bob:***@h/a"},  // the last @ ends the user's part
        {"http://bob:@h/a", "bob", "", "http://bob:***@h/a"},
        {"http://bob@h/a", "bob", std::nullopt, "http://bob@h/a"},
        {"http://h/a@b", "", std::nullopt, "http://h/a@b"},  // an @ in the path is the path's
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Url url = ParseUrl(row.text);
        EXPECT_EQ(url.User, row.user);
        EXPECT_EQ(url.Password, row.password);
        EXPECT_EQ(url.Host, "h");
        EXPECT_EQ(url.Text().find("Hunter2pw"), std::string::npos);
        EXPECT_EQ(WithoutPassword(row.text), row.shown);
    }
    // The absolute form is what a request line to a proxy carries, so the credentials are left out
    // of it altogether, not masked.
    EXPECT_EQ(ParseUrl("http://bob:pw@h/a").AbsoluteForm(), "http://h/a");
    // A redirect's Location with a password is never echoed with it, whatever else is wrong with it.
    try {
        ResolveLocation(ParseUrl("http://h/a"), "ftp://eve:Hunter2pw@h/x");
        ADD_FAILURE() << "accepted";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message().find("Hunter2pw"), std::string::npos) << failure.Message();
        // The masked address must still appear, so that the user can see which redirect was
        // refused.
        EXPECT_NE(failure.Message().find("ftp://eve:***@h/x"), std::string::npos) << failure.Message();
    }
}

TEST(Url, ARedirectLeadsWhereABrowserWouldGo) {
    // The base has a port of its own, a directory and a query, so each row shows which of them a
    // Location keeps.
    const Url base = ParseUrl("http://example.org:8080/files/new/big.iso?mirror=1");
    struct Row {
        const char* location;
        const char* resolved;
    };
    // A Location replaces the base from the first part it names. //cdn.example.net:81/x keeps only
    // the scheme, /other/big.iso also the host and port, and ?mirror=2 the path as well. A
    // relative path starts from the directory /files/new/, so ../old/big.iso?x leads to
    // /files/old/big.iso?x. Blanks around the text are dropped, as is the fragment.
    const Row rows[] = {
        {"http://mirror.example.net/big.iso", "http://mirror.example.net/big.iso"},
        {"https://example.org/files/big.iso", "https://example.org/files/big.iso"},
        {"//cdn.example.net:81/x", "http://cdn.example.net:81/x"},
        {"/other/big.iso", "http://example.org:8080/other/big.iso"},
        {"big2.iso", "http://example.org:8080/files/new/big2.iso"},
        {"../old/big.iso?x", "http://example.org:8080/files/old/big.iso?x"},
        {"?mirror=2", "http://example.org:8080/files/new/big.iso?mirror=2"},
        {"  /spaced#frag ", "http://example.org:8080/spaced"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        EXPECT_EQ(ResolveLocation(base, row.location).Text(), row.resolved);
    }
    // Blanks at the ends are forgiven, but a line break inside is refused just as in a typed
    // address.
    EXPECT_THROW(ResolveLocation(base, "/a\nb"), Exception);
    // A redirect cannot lead to a scheme that the user could not have typed either.
    EXPECT_THROW(ResolveLocation(base, "gopher://h/"), Exception);
}

}  // namespace
