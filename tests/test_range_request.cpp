// The range request of the main window against nginx and the scripted fault server on loopback:
// the request on the wire, what the fetch stream holds after each kind of answer, the connection
// the client holds afterwards, the time limits on waiting, failing socket calls, and the progress
// reports.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "headless_form.h"
#include "net/socket_error.h"
#include "rtl/exception.h"
#include "rtl/os_faults.h"

namespace {

std::string Text(TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

std::string SampleBytes(int64_t from, int64_t count) {
    const auto& sample = Peers::Sample();
    return std::string(sample.begin() + from, sample.begin() + from + count);
}

class RangeRequest : public HeadlessForm {
protected:
    void TearDown() override {
        os::ClearFaults();
        HeadlessForm::TearDown();
    }
    // Runs one fetch; the failure's message, or nothing.
    std::optional<std::string> Fetch(TMemoryStream& dest, int32_t start, int32_t len) {
        try {
            form->FetchRange(dest, start, len);
            return std::nullopt;
        } catch (const Exception& e) {
            return e.Message();
        }
    }
    // A fetch from the fault server that must work: proves the client holds no connection.
    void ExpectAFetchWorks() {
        PointAt(Peers::Get().FaultPort, "/ok/files/sample.bin");
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 100, 64), std::nullopt);
        EXPECT_EQ(Text(dest), SampleBytes(100, 64));
    }
};

struct WireCase {
    const char* path;
    const char* host;
    int32_t start, len;
    const char* rangeLine;
};

const WireCase kWireCases[] = {
    {"/echo/files/sample01.rar", "localhost", 10, 1000, "Range: bytes=10-1009"},
    // Path and host go as typed: no encoding, trimming or validation.
    {"/echo/a b?c=%zz&d=\xD0\x96", " Example.COM:8080 ", 0, 999, "Range: bytes=0-998"},
    {"/echo/", "", 4194000, 300, "Range: bytes=4194000-4194299"},
    // The last byte is computed in signed 32-bit arithmetic.
    {"/echo/top", "h", 2147483600, 200, "Range: bytes=2147483600--2147483497"},
};

TEST_F(RangeRequest, SendsTheSixLinesByteForByte) {
    for (const WireCase& c : kWireCases) {
        SCOPED_TRACE(c.path);
        PointAt(Peers::Get().FaultPort, c.path);
        form->edHost->SetText(c.host);
        const std::string expected = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: " + c.host +
                                     "\r\nAccept: */*\r\nConnection: close\r\n" + c.rangeLine + "\r\n\r\n";
        ASSERT_LT(expected.size(), static_cast<size_t>(c.len));
        TMemoryStream dest;
        // The echo is shorter than the count, so the fetch ends when the server closes.
        EXPECT_EQ(Fetch(dest, c.start, c.len), "Connection Closed Gracefully.");
        EXPECT_EQ(Text(dest), expected);
    }
}

TEST_F(RangeRequest, ReadsTheConnectionFieldsAtEveryCall) {
    const Peers& peers = Peers::Get();
    const auto echoed = [&](const char* path, const char* host) {
        PointAt(peers.FaultPort, path);
        form->edHost->SetText(host);
        TMemoryStream dest;
        Fetch(dest, 0, 1000);
        return Text(dest).substr(0, Text(dest).find("\r\nAccept"));
    };
    EXPECT_EQ(echoed("/echo/one", "first.example"), "GET /echo/one HTTP/1.1\r\nHost: first.example");
    EXPECT_EQ(echoed("/echo/two", "second.example"), "GET /echo/two HTTP/1.1\r\nHost: second.example");

    PointAt(peers.NginxPort, "/files/sample.bin");
    form->edHost->SetText("localhost");
    TMemoryStream fromNginx;
    EXPECT_EQ(Fetch(fromNginx, 5000, 100), std::nullopt);
    EXPECT_EQ(Text(fromNginx), SampleBytes(5000, 100));

    // Nothing listens on this loopback address: the connect goes to the new one.
    form->edConnect->SetText("127.0.0.2");
    TMemoryStream none;
    EXPECT_EQ(Fetch(none, 0, 64), "Socket Error # 10061\nConnection refused.");
    form->edConnect->SetText("127.0.0.1");
    TMemoryStream again;
    EXPECT_EQ(Fetch(again, 0, 64), std::nullopt);
}

struct AnswerCase {
    const char* path;
    int32_t start, len;
    const char* failure;          // nullptr: the fetch succeeds
    int64_t destFrom, destCount;  // Dest holds these bytes of the sample, and nothing else
};

const char* const kClosed = "Connection Closed Gracefully.";

const AnswerCase kAnswerCases[] = {
    {"/ok/x", 1000, 5000, nullptr, 1000, 5000},
    {"/same-segment/x", 10, 64, nullptr, 10, 64},
    {"/dribble/x", 10, 300, nullptr, 10, 300},
    {"/split-body/x", 5, 100, nullptr, 5, 100},
    {"/long-line/16384/x", 0, 64, nullptr, 0, 64},
    {"/long-line/16385/x", 0, 64, "Max line length exceeded.", 0, 0},
    {"/close-in-line/x", 0, 64, kClosed, 0, 0},
    {"/close-between/x", 0, 64, kClosed, 0, 0},
    {"/close-mid-body/0/x", 2000, 1000, kClosed, 0, 0},
    {"/close-mid-body/100/x", 2000, 1000, kClosed, 2000, 100},
    {"/error-no-body/x", 0, 64, kClosed, 0, 0},
    {"/reset-mid-body/100/x", 0, 1000, "Socket Error # 10054\nConnection reset by peer.", 0, 100},
    // Neither the status nor Content-Range is examined: the body is taken as it comes.
    {"/whole-file/x", 10, 64, nullptr, 0, 64},
    {"/wrong-range/x", 10, 64, nullptr, 10, 64},
};

TEST_F(RangeRequest, TakesExactlyTheReceivedBodyBytesAndHoldsNoConnectionAfterwards) {
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.path);
        PointAt(Peers::Get().FaultPort, c.path);
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, c.start, c.len),
                  c.failure != nullptr ? std::optional<std::string>(c.failure) : std::nullopt);
        EXPECT_EQ(Text(dest), SampleBytes(c.destFrom, c.destCount));
        EXPECT_FALSE(form->cl.Connected());
        ExpectAFetchWorks();
    }
}

TEST_F(RangeRequest, ARangePastTheEndOfTheServersFileEndsWhenNginxCloses) {
    const Peers& peers = Peers::Get();
    PointAt(peers.NginxPort, "/files/short.bin");
    TMemoryStream dest;
    EXPECT_EQ(Fetch(dest, static_cast<int32_t>(peers.ShortSize - 100), 1000), kClosed);
    EXPECT_EQ(Text(dest), SampleBytes(peers.ShortSize - 100, 100));
    EXPECT_FALSE(form->cl.Connected());
}

TEST_F(RangeRequest, ConnectFailuresCarryTheWindowsSocketsNumbers) {
    const std::tuple<const char*, int, const char*> cases[] = {
        {"127.0.0.1", Peers::Get().ClosedPort, "Socket Error # 10061\nConnection refused."},
        // Refused by the resolver itself, without asking a name server.
        {"bad..name", Peers::Get().FaultPort, "Socket Error # 11001\nHost not found."},
    };
    for (const auto& [host, port, message] : cases) {
        SCOPED_TRACE(host);
        form->edConnect->SetText(host);
        PointAt(port, "/ok/x");
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 0, 64), message);
        EXPECT_EQ(dest.Size(), 0);
        EXPECT_FALSE(form->cl.Connected());
        form->edConnect->SetText("127.0.0.1");
        ExpectAFetchWorks();
    }
}

TEST_F(RangeRequest, AServerThatClosesWithoutReadingFailsTheFetchAndLeavesNoConnection) {
    PointAt(Peers::Get().FaultPort, "/accept-close/x");
    TMemoryStream dest;
    const auto failure = Fetch(dest, 0, 64);
    ASSERT_TRUE(failure.has_value());
    // Closing with the request unread resets the connection; a plain close is as good.
    EXPECT_TRUE(*failure == kClosed || *failure == "Socket Error # 10054\nConnection reset by peer.")
        << *failure;
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_FALSE(form->cl.Connected());
    ExpectAFetchWorks();
}

TEST_F(RangeRequest, RefusesAPortTextThatIsNotAPortAfterTakingTheHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc", "'abc' is not a valid integer value"},
        {"80 ", "'80 ' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"0", "The port must be between 1 and 65535, not 0"},
        {"65536", "The port must be between 1 and 65535, not 65536"},
        {"-80", "The port must be between 1 and 65535, not -80"},
        {"$FFFFFFFF", "The port must be between 1 and 65535, not -1"},
    };
    int round = 0;
    for (const auto& [port, message] : cases) {
        SCOPED_TRACE(port);
        const std::string host = "127.0.0." + std::to_string(++round);
        form->edConnect->SetText(host);
        PointAt(0, "/ok/x");
        form->edPort->SetText(port);
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 0, 64), message);
        EXPECT_EQ(form->cl.Host, host);
        EXPECT_FALSE(form->cl.Connected());
    }
    // A port written in hexadecimal is a port like any other.
    form->edConnect->SetText("127.0.0.1");
    PointAt(0, "/ok/files/sample.bin");
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", Peers::Get().FaultPort);
    form->edPort->SetText(hex);
    TMemoryStream dest;
    EXPECT_EQ(Fetch(dest, 0, 64), std::nullopt);
    EXPECT_EQ(form->cl.Port, Peers::Get().FaultPort);
}

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char* const kTimedOut = "Socket Error # 10060\nConnection timed out.";
// The limits the tests give the client, in place of the build's 30 seconds.
constexpr int kTestLimitMs = 400;
// Far longer than any test limit and still shorter than the build's limits.
constexpr auto kGiveUp = std::chrono::seconds(20);

struct SilenceCase {
    const char* path;
    int32_t start, len;
    int64_t destCount;  // Dest holds the first destCount bytes of the range
};

TEST_F(RangeRequest, ASilenceAsLongAsTheReadLimitFailsTheFetchWithTheTimeOut) {
    const SilenceCase cases[] = {
        {"/silent/x", 0, 64, 0},
        {"/stall-in-head/x", 0, 64, 0},
        {"/stall-mid-body/100/x", 2000, 1000, 100},
    };
    form->cl.ReadTimeout = kTestLimitMs;
    int waits = 0;
    form->cl.OnWait = [&] { ++waits; };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.path);
        waits = 0;
        PointAt(Peers::Get().FaultPort, c.path);
        TMemoryStream dest;
        const auto began = steady_clock::now();
        EXPECT_EQ(Fetch(dest, c.start, c.len), kTimedOut);
        const auto waited = steady_clock::now() - began;
        EXPECT_GE(waited, milliseconds(kTestLimitMs));
        EXPECT_LT(waited, kGiveUp);
        EXPECT_EQ(Text(dest), SampleBytes(c.start, c.destCount));
        // The window had its chances to paint while the client waited.
        EXPECT_GT(waits, 1);
        EXPECT_FALSE(form->cl.Connected());
        ExpectAFetchWorks();
    }
}

TEST_F(RangeRequest, ASlowButSteadyServerIsNotCutOff) {
    // Four body bytes a second apart: twice the limit in all, never as long as it between bytes.
    form->cl.ReadTimeout = 2500;
    PointAt(Peers::Get().FaultPort, "/trickle/1000/x");
    TMemoryStream dest;
    const auto began = steady_clock::now();
    EXPECT_EQ(Fetch(dest, 3000, 4), std::nullopt);
    EXPECT_GT(steady_clock::now() - began, milliseconds(form->cl.ReadTimeout));
    EXPECT_EQ(Text(dest), SampleBytes(3000, 4));
}

TEST_F(RangeRequest, AConnectThatIsNeverAnsweredTimesOut) {
    form->cl.ConnectTimeout = kTestLimitMs;
    int waits = 0;
    form->cl.OnWait = [&] { ++waits; };
    PointAt(Peers::Get().BlackholePort, "/ok/x");
    TMemoryStream dest;
    const auto began = steady_clock::now();
    EXPECT_EQ(Fetch(dest, 0, 64), kTimedOut);
    const auto waited = steady_clock::now() - began;
    EXPECT_GE(waited, milliseconds(kTestLimitMs));
    EXPECT_LT(waited, kGiveUp);
    EXPECT_GT(waits, 1);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_FALSE(form->cl.Connected());
    ExpectAFetchWorks();
}

struct SocketFaultCase {
    const char* name;
    os::Call call;
    int nth;
    int code;
    const char* failure;
    bool midBody;  // Dest holds some of the body's first bytes, but not all
};

TEST_F(RangeRequest, AFailingSocketCallFailsTheFetchWithItsNumber) {
    const SocketFaultCase cases[] = {
        {"name lookup", os::Call::SocketResolve, 1, kWsaHostNotFound, "Socket Error # 11001\nHost not found.",
         false},
        {"connect", os::Call::SocketConnect, 1, kWsaHostUnreachable,
         "Socket Error # 10065\nNo route to host.", false},
        {"connect timed out", os::Call::SocketConnect, 1, kWsaTimedOut, kTimedOut, false},
        {"first send", os::Call::SocketSend, 1, kWsaConnectionAborted,
         "Socket Error # 10053\nSoftware caused connection abort.", false},
        {"last send", os::Call::SocketSend, 6, kWsaConnectionReset,
         "Socket Error # 10054\nConnection reset by peer.", false},
        // The head and three body bytes come in one piece, the rest in pieces of seven.
        {"receive mid-body", os::Call::SocketReceive, 3, kWsaConnectionReset,
         "Socket Error # 10054\nConnection reset by peer.", true},
    };
    for (const SocketFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        PointAt(Peers::Get().FaultPort, "/split-body/x");
        os::FailCall(c.call, c.nth, c.code);
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 500, 1000), c.failure);
        EXPECT_TRUE(os::FaultMet(c.call));
        if (c.midBody) {
            EXPECT_GE(dest.Size(), 3);
            EXPECT_LT(dest.Size(), 1000);
        } else {
            EXPECT_EQ(dest.Size(), 0);
        }
        EXPECT_EQ(Text(dest), SampleBytes(500, dest.Size()));
        EXPECT_FALSE(form->cl.Connected());
        ExpectAFetchWorks();
    }
}

struct WorkCase {
    const char* path;
    int32_t len;
    int64_t lastTotal;  // -1: no report at all
};

const WorkCase kWorkCases[] = {
    {"/dribble/x", 300, 300},       {"/split-body/x", 200, 200},          {"/same-segment/x", 5000, 5000},
    {"/ok/x", 1000000, 1000000},    {"/close-mid-body/100/x", 1000, 100}, {"/close-between/x", 64, -1},
    {"/long-line/16385/x", 64, -1},
};

TEST_F(RangeRequest, ReportsRunningTotalsWhileTheBodyIsReadOnly) {
    struct Report {
        TObject* sender;
        TWorkMode mode;
        int64_t count;
    };
    std::vector<Report> reports;
    form->cl.OnWork = [&](TObject* sender, TWorkMode mode, int64_t count) {
        reports.push_back({sender, mode, count});
    };
    for (const WorkCase& c : kWorkCases) {
        SCOPED_TRACE(c.path);
        reports.clear();
        PointAt(Peers::Get().FaultPort, c.path);
        TMemoryStream dest;
        Fetch(dest, 0, c.len);
        if (c.lastTotal < 0) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().count, c.lastTotal);
        EXPECT_EQ(reports.back().count, dest.Size());
        for (size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].sender, form.get());
            EXPECT_EQ(reports[i].mode, TWorkMode::wmRead);
            EXPECT_GT(reports[i].count, i > 0 ? reports[i - 1].count : 0);
        }
    }
}

}  // namespace
