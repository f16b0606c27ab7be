// The persistent connection: the request it sends, bodies framed every way a server frames them,
// connections kept and opened again when the server closed them, fed from scripted transports;
// then against nginx and the fault server, counting connections where the server sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/http/http_connection.h"
#include "net/socket_error.h"
#include "rtl/error_words.h"
#include "support/peers.h"

using namespace engine;

namespace {

// How a scripted connection ends once its segments are used up.
enum class End { Close, Reset };

// What one connection will say. No segments at all means a connection that ends at its first
// receive. A segment must not be an empty string: Receive would return 0 for it, which reads as
// the end of the connection.
struct Script {
    std::vector<std::string> segments;  // one receive each
    End end = End::Close;
};

// Connections made from scripts in turn; what each was sent is kept.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Script> scripts) : scripts_(scripts.begin(), scripts.end()) {}

    // The function returned holds a pointer to this object, so the server has to outlive each
    // connection that uses it and must stay where it is. Each call uses up the script at the
    // front.
    TransportFactory Factory() {
        return [this](const Endpoint&, const ClientSettings&) -> std::unique_ptr<Transport> {
            // With no script left the connect is refused, so a connection a test did not plan for
            // fails instead of passing unnoticed.
            if (scripts_.empty()) throw ESocketError(kWsaConnectionRefused);
            // The record is added before the transport is made, because the transport writes into
            // it by reference. It stays here after the transport is gone, so a test can still read
            // what a closed connection was sent.
            sent_.emplace_back();
            auto transport = std::make_unique<Scripted>(std::move(scripts_.front()), sent_.back());
            scripts_.pop_front();
            return transport;
        };
    }
    // What each connection was sent, in the order they were opened.
    const std::deque<std::string>& Sent() const { return sent_; }

private:
    class Scripted : public Transport {
    public:
        Scripted(Script script, std::string& sent) : script_(std::move(script)), sent_(sent) {}
        // Fails only once Receive has reported the end. Until then a request on a connection that
        // is already over is accepted and recorded, as with a real socket, where the peer's close
        // often shows only when the answer is read.
        void Send(const void* data, size_t count) override {
            if (closed_) throw ESocketError(kWsaConnectionReset);
            sent_.append(static_cast<const char*>(data), count);
        }
        // Gives out bytes of one segment at most, so a test decides where the receives break. The
        // wait budget is not used, since a script never waits.
        size_t Receive(void* data, size_t count, WaitBudget*) override {
            // The end is reported again on each later receive, because next_ stays at the end of
            // the script.
            if (next_ == script_.segments.size()) {
                closed_ = true;
                if (script_.end == End::Reset) throw ESocketError(kWsaConnectionReset);
                return 0;
            }
            const std::string& segment = script_.segments[next_];
            // A segment longer than the caller's buffer is spread over several calls: "hello" read
            // four bytes at a time gives "hell", then "o".
            const size_t n = std::min(count, segment.size() - offset_);
            segment.copy(static_cast<char*>(data), n, offset_);
            offset_ += n;
            if (offset_ == segment.size()) {
                ++next_;
                offset_ = 0;
            }
            return n;
        }

    private:
        Script script_;
        std::string& sent_;
        size_t next_ = 0;
        size_t offset_ = 0;
        bool closed_ = false;
    };

    std::deque<Script> scripts_;
    // A deque, because the transports hold references to its elements: adding at its end leaves
    // those references valid, where a growing vector could move the strings away.
    std::deque<std::string> sent_;
};

Endpoint Loopback(int port) {
    return Endpoint{.ConnectHost = "127.0.0.1",
                    .ConnectPort = port,
                    .HostHeader = "localhost",
                    .ServerName = "localhost"};
}

// Splits heads, size lines and line ends at each possible place, so a reader that expects a whole
// line in one receive fails.
std::vector<std::string> OneBytePerSegment(const std::string& text) {
    std::vector<std::string> segments;
    for (const char c : text) segments.emplace_back(1, c);
    return segments;
}

// The callback may be called several times for one body, so the pieces are appended. A scripted
// answer need not fit the range asked for; a first and last of -1 ask for the whole resource.
std::string BodyOf(HttpConnection& connection, const std::string& target = "/f", int64_t first = 0,
                   int64_t last = 9) {
    std::string body;
    connection.Get(target, first, last, [&](const uint8_t* data, size_t count) {
        body.append(reinterpret_cast<const char*>(data), count);
    });
    return body;
}

TEST(HttpConnection, SendsTheRequestLinesOfARangeOrOfTheWholeResource) {
    // One script with two answers, so the second request succeeds only if the connection is kept.
    // Each answer has a segment of its own, because bytes left over behind an answer would end the
    // connection.
    ScriptedServer server({{{"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"}}});
    ClientSettings settings;
    settings.UserAgent = "tessaly-cli/9";
    HttpConnection connection(
        Endpoint{.ConnectHost = "::1", .ConnectPort = 8080, .HostHeader = "[::1]:8080", .ServerName = "::1"},
        settings, server.Factory());
    // The range starts at 5 GiB, beyond what 32 bits hold, so an offset cut short would show in
    // the Range line. Both ends are inclusive: this asks for 4096 bytes.
    BodyOf(connection, "/a?b", 5368709120, 5368713215);
    BodyOf(connection, "/", -1, -1);
    // Both requests stand one after the other in the record of the first connection, and the
    // second has no Range line.
    EXPECT_EQ(server.Sent().at(0),
              "GET /a?b HTTP/1.1\r\nHost: [::1]:8080\r\nAccept: */*\r\nUser-Agent: tessaly-cli/9\r\n"
              "Range: bytes=5368709120-5368713215\r\n\r\n"
              "GET / HTTP/1.1\r\nHost: [::1]:8080\r\nAccept: */*\r\nUser-Agent: tessaly-cli/9\r\n\r\n");

    ScriptedServer closing({{{"HTTP/1.1 204 No Content\r\n\r\n"}}});
    // Without keep-alive the request itself announces the close. The range 0-0 is a single byte,
    // not an empty range.
    settings.KeepAlive = false;
    HttpConnection once(Loopback(80), settings, closing.Factory());
    BodyOf(once, "/x", 0, 0);
    EXPECT_EQ(closing.Sent().at(0),
              "GET /x HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\nUser-Agent: tessaly-cli/9\r\n"
              "Range: bytes=0-0\r\nConnection: close\r\n\r\n");
}

TEST(HttpConnection, SendsTheUsersLinesAndCredentialsAndAsksAProxyForTheWholeAddress) {
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    ClientSettings settings;
    settings.UserAgent = "tessaly-cli/9";
    Endpoint endpoint = Loopback(3128);
    endpoint.HostHeader = "files.example";
    endpoint.Authorization = "Basic YWxpY2U6cHc=";
    // Each line shows one rule. A name with nothing after the colon removes the client's own line,
    // whatever its case; a Host line replaces the default one; a name ended by a semicolon is sent
    // with an empty value.
    endpoint.Headers = {ParseHeaderLine("user-agent:"), ParseHeaderLine("Host: alias.example"),
                        ParseHeaderLine("X-Token: t"), ParseHeaderLine("X-Empty;")};
    endpoint.Via = Proxy{"127.0.0.1", 3128, Credentials{"tess", "px"}};
    endpoint.ProxiedAuthority = "files.example:80";
    ScriptedServer proxy({{{answer}}});
    HttpConnection plain(endpoint, settings, proxy.Factory());
    BodyOf(plain, "/a", 0, 9);
    // Without TLS the proxy is asked for the whole address, built from ProxiedAuthority with its
    // port, while the Host line is still the user's. The proxy's credentials travel in a line of
    // their own beside the server's.
    EXPECT_EQ(proxy.Sent().at(0),
              "GET http://files.example:80/a HTTP/1.1\r\nHost: alias.example\r\nAccept: */*\r\n"
              "Authorization: Basic YWxpY2U6cHc=\r\nX-Token: t\r\nX-Empty: \r\n"
              "Proxy-Authorization: Basic dGVzczpweA==\r\nRange: bytes=0-9\r\n\r\n");
    // Through a tunnel the request is the server's own, and the proxy's password is not in it.
    endpoint.Tls = true;
    // With the user's lines gone, the default Host and User-Agent lines are expected again.
    endpoint.Headers.clear();
    ScriptedServer tunnel({{{answer}}});
    HttpConnection secure(endpoint, settings, tunnel.Factory());
    BodyOf(secure, "/a", 0, 9);
    EXPECT_EQ(tunnel.Sent().at(0),
              "GET /a HTTP/1.1\r\nHost: files.example\r\nAccept: */*\r\nUser-Agent: tessaly-cli/9\r\n"
              "Authorization: Basic YWxpY2U6cHc=\r\nRange: bytes=0-9\r\n\r\n");
}

TEST(HttpConnection, TakesEachFramingOfTheBodyAndKeepsTheConnectionWhereItMay) {
    struct Row {
        const char* name;
        std::vector<std::string> segments;  // the second answer follows in a segment of its own
        const char* body;
        bool kept;  // the second request goes over the same connection
    };
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Chunk sizes are hexadecimal: in the third row "3" announces "hel" and "A" the ten bytes "lo,
    // world!", thirteen in all. The 304 row gives a length of 5 although no body follows; a client
    // that believed it would swallow the first five bytes of the next answer. Where the body runs
    // until the close, the end of the script is its only end, so that connection cannot be kept.
    const Row rows[] = {
        {"counted",
         {"HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello", second},
         "hello",
         true},
        {"counted, a byte at a time",
         OneBytePerSegment("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + second), "hello", true},
        {"chunked with extensions and a trailer",
         {"HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3;name=value\r\nhel\r\nA\r\nlo, world!\r\n0\r\nX-Sum: 1\r\n\r\n",
          second},
         "hello, world!",
         true},
        {"chunked, a byte at a time",
         OneBytePerSegment(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n" +
             second),
         "hello", true},
        {"chunked sizes in upper case",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nB\r\nhello world\r\n0\r\n\r\n", second},
         "hello world",
         true},
        {"until the close", {"HTTP/1.1 200 OK\r\n\r\nhel", "lo"}, "hello", false},
        {"HTTP/1.0 without keep-alive",
         {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         "hello",
         false},
        {"a close announced",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"},
         "hello",
         false},
        {"no body after 304", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", second}, "", true},
        {"an interim answer first",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", second},
         "hello",
         true},
        // Bytes sent with an answer, before the next request, answer no request: a forged answer
        // behind a redirect is never taken for the answer to the request that follows.
        {"bytes after the answer in its segment",
         {"HTTP/1.1 302 Found\r\nLocation: /f\r\nContent-Length: 0\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nxx"},
         "",
         false},
        {"bytes after a body in its segment",
         {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello\r\n", second},
         "hello",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second script is there for each row, but is used only if the first connection is
        // given up.
        ScriptedServer server({{row.segments}, {{second}}});
        HttpConnection connection(Loopback(80), {}, server.Factory());
        EXPECT_EQ(BodyOf(connection), row.body);
        EXPECT_EQ(BodyOf(connection), "ok");
        // The second body is "ok" over either connection, so only the number of connections tells
        // whether the first was kept.
        EXPECT_EQ(connection.Connections(), row.kept ? 1 : 2);
    }
}

TEST(HttpConnection, OpensAgainOnceWhenAKeptConnectionWasClosedBeforeItsAnswer) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const End end : {End::Close, End::Reset}) {
        SCOPED_TRACE(end == End::Close ? "closed" : "reset");
        // The first connection serves one answer and then ends. The second request is still
        // accepted on it, and its loss shows only when the answer is read.
        ScriptedServer server({{{answer}, end}, {{answer}}});
        HttpConnection connection(Loopback(80), {}, server.Factory());
        EXPECT_EQ(BodyOf(connection), "ok");
        EXPECT_EQ(BodyOf(connection), "ok");
        EXPECT_EQ(connection.Connections(), 2);
        // The repeated sending is not counted: three requests went out, but two were asked for.
        EXPECT_EQ(connection.Requests(), 2);
        // The request the closed connection lost is the one sent again, whole.
        ASSERT_EQ(server.Sent().size(), 2u);
        // The first connection was sent the same request twice, so the second half of its record
        // is exactly one request, and the new connection must have received the same bytes.
        EXPECT_EQ(server.Sent()[0].substr(server.Sent()[0].size() / 2), server.Sent()[1]);
    }
}

TEST(HttpConnection, SendsRequestsAheadOfTheirAnswersAndNeverReadsAnAnswerNotTakenAsTheNextOne) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // Response() is called first and gives the head of the answer to the request under way;
    // ReadBody() then takes the body.
    const auto body = [](HttpConnection& connection) {
        EXPECT_EQ(connection.Response().Status, 200);
        std::string text;
        connection.ReadBody([&](const uint8_t* data, size_t count) {
            text.append(reinterpret_cast<const char*>(data), count);
        });
        return text;
    };
    // Requests under way on two connections at once; the second's kept connection turns out to be
    // closed when its answer is read, and its request goes again over a new one.
    ScriptedServer one({{{answer, answer}}, {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew"}}});
    // The first connection has one answer, used up by the call below that makes it a kept
    // connection. The request for /b then finds it at its end and needs the second script.
    ScriptedServer two({{{answer}}, {{answer}}});
    HttpConnection a(Loopback(80), {}, one.Factory());
    HttpConnection b(Loopback(81), {}, two.Factory());
    EXPECT_EQ(BodyOf(b), "ok");
    // Both requests are sent before either answer is read, so neither object may rely on the other
    // being finished.
    a.Request("/a", 0, 1);
    b.Request("/b", 0, 1);
    EXPECT_EQ(body(a), "ok");
    EXPECT_EQ(body(b), "ok");
    EXPECT_EQ(b.Connections(), 2);
    ASSERT_EQ(two.Sent().size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // record begins with the request for /b.
    EXPECT_EQ(two.Sent()[1].rfind("GET /b HTTP/1.1\r\n", 0), 0u);
    // A request whose answer is never taken: the next one goes over a new connection.
    a.Request("/c", 0, 1);
    // The first connection still holds an answer, "ok", which belongs to /c. Taking it for /d
    // would return the wrong body with no error, so the body "new" shows that the connection was
    // dropped.
    EXPECT_EQ(BodyOf(a, "/d"), "new");
    EXPECT_EQ(a.Connections(), 2);
    // The request whose answer was never taken counts too: /a, /c and /d.
    EXPECT_EQ(a.Requests(), 3);
}

TEST(HttpConnection, NeverSendsARequestASecondTimeWhenTheAnswerHadBegunOrTheConnectionWasNew) {
    struct Row {
        const char* name;
        std::vector<Script> scripts;
        // Decides whether sending again is allowed at all: only a connection that has already
        // served an answer may have been closed by the server while idle.
        bool firstServed;  // a first request is answered, so the failing one goes over a kept connection
        std::string message;
    };
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The scripts are chosen so that one sending too many shows. In the first two rows another
    // connection would be refused, with a different message. In the third a second connection
    // would answer and the request would succeed. In the last row the one repetition is allowed,
    // and the failure of the new connection must be the one reported.
    const Row rows[] = {
        {"a new connection closed without an answer",
         {{{}}},
         false,
         "127.0.0.1:80 closed the connection without an answer"},
        {"a new connection reset without an answer",
         {{{}, End::Reset}},
         false,
         "the connection to 127.0.0.1:80 failed: " + os::ErrorWords(kWsaConnectionReset)},
        {"a kept connection closed in the head",
         {{{answer, "HTTP/1.1 20"}}, {{answer}}},
         true,
         "127.0.0.1:80 closed the connection in the middle of its answer's head"},
        {"a kept connection, then a new one closed too",
         {{{answer}}, {{}}},
         true,
         "127.0.0.1:80 closed the connection without an answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server(row.scripts);
        HttpConnection connection(Loopback(80), {}, server.Factory());
        if (row.firstServed) {
            EXPECT_EQ(BodyOf(connection), "ok");
        }
        try {
            BodyOf(connection);
            // FAIL() returns from the test, so the rows after one that wrongly succeeds are not
            // run.
            FAIL() << "the request succeeded";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.Message(), row.message);
        }
    }
}

TEST(HttpConnection, FailsOnBodiesAndHeadsItCannotReadAndNamesTheServer) {
    struct Row {
        const char* name;
        std::string answer;
        const char* message;
    };
    // In the second row "c" stands where the line end after two bytes has to be. Sixteen "f"
    // digits are 2^64 - 1, more than a signed 64-bit size can hold. A counted body cut short is
    // reported as 5 of 10 bytes, but a chunked one only as 5 bytes, because its total is not known
    // in advance. The last line, with 20000 letters, is past the limit of 16384.
    const Row rows[] = {
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "127.0.0.1:80 sent a chunk whose size cannot be read: \"zz\""},
        {"a chunk longer than it says",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
         "127.0.0.1:80 sent a chunk longer than its size line says"},
        {"a chunk size past any file",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n",
         "127.0.0.1:80 sent a chunk whose size cannot be read: \"ffffffffffffffff\""},
        {"a length that cannot be read", "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello",
         "127.0.0.1:80 sent an answer whose Content-Length cannot be read, so its end is unknown"},
        {"a short counted body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
         "127.0.0.1:80 closed the connection after 5 of 10 bytes of its answer"},
        {"a short chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello",
         "127.0.0.1:80 closed the connection after 5 bytes of its answer"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "127.0.0.1:80 did not answer in HTTP: \"SSH-2.0-OpenSSH\""},
        {"a line past the limit", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
         "127.0.0.1:80 sent a line of its answer's head longer than 16384 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server({{{row.answer}}});
        HttpConnection connection(Loopback(80), {}, server.Factory());
        try {
            BodyOf(connection);
            FAIL() << "the body was taken";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.Message(), row.message);
        }
    }
}

TEST(HttpConnection, ABodyTheCallerStopsInClosesTheConnection) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // The first connection holds a second answer right behind the first, so a client that went on
    // reading there would find something that looks right.
    ScriptedServer server({{{answer + answer}}, {{answer}}});
    HttpConnection connection(Loopback(80), {}, server.Factory());
    // The exception thrown in the callback has to come out of Get unchanged, with part of the
    // exchange still unread.
    EXPECT_THROW(connection.Get("/f", 0, 4, [](const uint8_t*, size_t) { throw Exception("stop"); }),
                 Exception);
    EXPECT_EQ(BodyOf(connection), "hello");
    // Both scripts give the same body, so the count is what shows that the second request went
    // over a new connection.
    EXPECT_EQ(connection.Connections(), 2);
    // A body not read at all is not taken for the next head either.
    ScriptedServer unread({{{answer + answer}}, {{answer}}});
    HttpConnection skipping(Loopback(80), {}, unread.Factory());
    skipping.Send("/f", 0, 4);
    EXPECT_EQ(BodyOf(skipping), "hello");
    EXPECT_EQ(skipping.Connections(), 2);
}

// nginx's log of /counted/: for each request of this test (tagged in its query), the connection
// that carried it.
std::vector<std::string> ConnectionsLogged(const std::string& tag) {
    std::vector<std::string> connections;
    // A log that cannot be opened gives an empty list, not an error; the caller then sees too few
    // lines and fails on the count.
    std::ifstream log(Peers::Get().CountedLog);
    // The blank after the tag ends the match, so a tag that is the beginning of another does not
    // match it. The connection's number is the line's first field, up to the first blank.
    for (std::string line; std::getline(log, line);)
        if (line.find("?t=" + tag + " ") != std::string::npos)
            connections.push_back(line.substr(0, line.find(' ')));
    return connections;
}

TEST(HttpConnectionPeers, KeepsOneConnectionToNginxForEveryRequestUnlessToldNot) {
    const Peers& peers = Peers::Get();
    const auto& sample = Peers::Sample();
    for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "kept" : "not kept");
        // The clock's count makes the tag differ from run to run, so lines that earlier runs left
        // in the same log are not counted.
        const std::string tag = std::string("conn-") + (keepAlive ? "kept" : "fresh") + "-" +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        ClientSettings settings;
        settings.KeepAlive = keepAlive;
        HttpConnection connection(Loopback(peers.NginxPort), settings);
        for (int i = 0; i < 20; ++i) {
            // The ranges do not touch each other. The last starts at 1,900,007, so the sample must
            // have at least 1,904,103 bytes; the end asked for is inclusive, hence 4095 here and
            // 4096 in the comparison.
            const int64_t first = 100000 * i + 7;
            const std::string body = BodyOf(connection, "/counted/sample.bin?t=" + tag, first, first + 4095);
            ASSERT_EQ(body, std::string(sample.begin() + first, sample.begin() + first + 4096));
        }
        connection.Close();  // nginx logs a request when it is done with it
        std::vector<std::string> logged;
        // The lines may be written a little after the close, so the log is read again up to a
        // hundred times, 20 ms apart, which is about two seconds at most. The loop stops as soon
        // as all twenty are there.
        for (int wait = 0; wait < 100 && logged.size() < 20; ++wait) {
            logged = ConnectionsLogged(tag);
            if (logged.size() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(logged.size(), 20u);
        // The set folds equal connection numbers into one. This is the server's view, and the
        // client's own count below has to agree with it.
        EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(), keepAlive ? 1u : 20u);
        EXPECT_EQ(connection.Connections(), keepAlive ? 1 : 20);
    }
}

TEST(HttpConnectionPeers, OpensAgainWhenTheServerClosesAKeptConnectionAndTakesChunkedRanges) {
    const Peers& peers = Peers::Get();
    const auto& sample = Peers::Sample();
    HttpConnection connection(Loopback(peers.FaultPort), {});
    // Ten requests at three answers to a connection take 3 + 3 + 3 + 1, so four connections, and
    // no request may fail when the server closes.
    for (int i = 0; i < 10; ++i) {
        const int64_t first = 4096 * i;
        ASSERT_EQ(BodyOf(connection, "/keep-alive/3/x", first, first + 999),
                  std::string(sample.begin() + first, sample.begin() + first + 1000));
    }
    EXPECT_EQ(connection.Connections(), 4);  // three answers on each
    EXPECT_EQ(BodyOf(connection, "/chunked-range/x", 10, 5009),
              std::string(sample.begin() + 10, sample.begin() + 5010));
}

TEST(HttpConnectionPeers, ConnectsToTheAddressAndNamesTheHostLinesOwn) {
    const Peers& peers = Peers::Get();
    // Connecting uses the numeric address alone, so files.example never has to be resolved. The
    // two names serve only what is said to the server.
    HttpConnection connection(Endpoint{.ConnectHost = "127.0.0.1",
                                       .ConnectPort = peers.FaultPort,
                                       .HostHeader = "files.example:8080",
                                       .ServerName = "files.example"},
                              {});
    const std::string echoed = BodyOf(connection, "/echo/x", 0, 9);
    // The body is the request as the server received it. The line breaks on both sides make sure
    // that the whole Host line matches, port included.
    EXPECT_NE(echoed.find("\r\nHost: files.example:8080\r\n"), std::string::npos) << echoed;
    HttpConnection refused(Loopback(peers.ClosedPort), {});
    // The connection object is made outside the try block: constructing it must not connect yet,
    // and the refusal is expected from the first request.
    try {
        BodyOf(refused);
        FAIL() << "a closed port answered";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(), "cannot connect to 127.0.0.1:" + std::to_string(peers.ClosedPort) +
                                         ": " + os::ErrorWords(kWsaConnectionRefused));
    }
}

TEST(HttpConnectionPeers, GivesUpOnASilentServerAndAConnectThatIsNeverAnswered) {
    const Peers& peers = Peers::Get();
    ClientSettings settings;
    // Two separate limits, one row for each: the first server accepts and then says nothing, the
    // second never answers the connect. The row's message shows which limit ended the wait.
    settings.SilenceTimeoutMs = 300;
    settings.ConnectTimeoutMs = 300;
    struct Row {
        int port;
        const char* target;
        std::string message;
    };
    const Row rows[] = {
        {peers.FaultPort, "/slow/20000/x",
         "127.0.0.1:" + std::to_string(peers.FaultPort) + " sent nothing for 300 milliseconds"},
        {peers.BlackholePort, "/x",
         "cannot connect to 127.0.0.1:" + std::to_string(peers.BlackholePort) + ": " +
             os::ErrorWords(kWsaTimedOut)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        HttpConnection connection(Loopback(row.port), settings);
        try {
            BodyOf(connection, row.target);
            FAIL() << "an answer came";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.Message(), row.message);
        }
        // One request is counted in both rows, even where no connection came about, and giving up
        // does not count as another.
        EXPECT_EQ(connection.Requests(), 1);
    }
}

TEST(HttpConnectionPeers, AStoppingJobEndsAWaitWithoutLimit) {
    const Peers& peers = Peers::Get();
    // Written by one thread and read by the other, so it has to be atomic. The settings keep only
    // its address; it is declared before the connection and therefore outlives it.
    std::atomic<bool> cancelled{false};
    ClientSettings settings;
    // Zero switches the silence limit off, so within the server's 30 seconds only the cancellation
    // can end the wait.
    settings.SilenceTimeoutMs = 0;
    settings.Cancelled = &cancelled;
    HttpConnection connection(Loopback(peers.FaultPort), settings);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    // An EXPECT and not an ASSERT, so the join below is reached even when this fails: destroying a
    // thread that was not joined would end the whole test program.
    EXPECT_THROW(BodyOf(connection, "/slow/30000/x"), ECancelled);
    stopper.join();
}

}  // namespace
