// The window over TLS: a Connect text of "https://" and an address, against nginx's TLS port (its
// certificates made by the peers fixture; the test CA trusted through the platform's own store:
// SSL_CERT_FILE on Linux, the Wine prefix's root store for the Windows build) and the fault
// server's broken handshakes. The same bytes, lines and counts as over plain HTTP; every
// certificate fault refused with its message before a byte is taken; no hang.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "headless_form.h"
#include "net/socket_error.h"
#include "rtl/exception.h"
#include "rtl/os_faults.h"
#include "support/scratch.h"
#include "transfer/connect_text.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string Text(TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// Returns everything after the first line break, further lines included, and an empty string when
// there is no break.
std::string SecondLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

struct ConnectTextCase {
    const char* text;
    const char* host;  // nullptr: refused
    bool tls;
    const char* refusal;  // words the refusal holds
};

// The scheme is matched in either case and needs both slashes, so "https:/example.org" stays a
// plain host. One closing slash is dropped. Colons are told apart by what they belong to: "::1" is
// taken whole as an address, while "example.org:8443" is refused for its port.
TEST(ConnectText, AnyTextWithoutHttpsIsTheHostAsTypedAndHttpsTakesOneNameOrAddress) {
    const ConnectTextCase cases[] = {
        {"127.0.0.1", "127.0.0.1", false, nullptr},
        {"example.org", "example.org", false, nullptr},
        {" spaced ", " spaced ", false, nullptr},
        {"http://example.org", "http://example.org", false, nullptr},
        {"https:/example.org", "https:/example.org", false, nullptr},
        {"https://example.org", "example.org", true, nullptr},
        {"HTTPS://Example.org/", "Example.org", true, nullptr},
        {"https://127.0.0.1", "127.0.0.1", true, nullptr},
        {"https://[::1]", "::1", true, nullptr},
        {"https://::1", "::1", true, nullptr},
        {"https://", nullptr, true, "names no server"},
        {"https:///", nullptr, true, "names no server"},
        {"https://example.org:8443", nullptr, true, "the field beside it"},
        {"https://example.org/files/a.iso", nullptr, true, "without a path"},
        {"https://user@example.org", nullptr, true, "without a path"},
        {"https://[::1", nullptr, true, "closing bracket"},
        {"https://[::1]:443", nullptr, true, "closing bracket"},
        {"https://exa mple.org", nullptr, true, "a space"},
    };
    for (const ConnectTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.host == nullptr) {
            try {
                ParseConnectText(c.text);
                // ADD_FAILURE records the failure without leaving the test, so the remaining rows
                // still run.
                ADD_FAILURE() << "not refused";
            } catch (const Exception& e) {
                EXPECT_NE(e.Message().find("The Connect field"), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << e.Message();
            }
            // A refused text yields no parsed value, so there is no host or TLS flag to compare.
            continue;
        }
        const ConnectText parsed = ParseConnectText(c.text);
        EXPECT_EQ(parsed.Host, c.host);
        EXPECT_EQ(parsed.Tls, c.tls);
    }
}

// A single colon starts a port, but "::1" without brackets is kept whole. Outer spaces go and the
// letters keep their case.
TEST(ConnectText, TheNameOfAHostLineIsWithoutItsPortAndBrackets) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "localhost"},
        {"example.org:8080", "example.org"},
        {" Example.COM:8080 ", "Example.COM"},
        {"[::1]:8443", "::1"},
        {"[::1]", "::1"},
        {"::1", "::1"},
        {"", ""},
    };
    for (const auto& [value, name] : cases) EXPECT_EQ(HostNameOf(value), name) << value;
}

class TlsWindow : public HeadlessForm {
protected:
    // Faults are armed through free functions, not through the form, so one that was not met would
    // reach the next test if it were not cleared here.
    void TearDown() override {
        os::ClearFaults();
        HeadlessForm::TearDown();
    }
    // TLS to nginx's TLS port on loopback, for the name the Host field says.
    void AtTls(const std::string& host, const std::string& path = "/files/sample.bin") {
        // The Connect text chooses TLS and the address; the Host text gives the name to check.
        // Connecting by address means that names such as expired.test need no lookup.
        form->edConnect->SetText("https://127.0.0.1");
        form->edHost->SetText(host);
        PointAt(Peers::Get().TlsPort, path);
    }
    // Also called after AtTls on the same form, so it has to replace the https text in the Connect
    // field as well as the port.
    void AtPlain(const std::string& path = "/files/sample.bin") {
        AimAtLoopback(*form);
        PointAt(Peers::Get().NginxPort, path);
    }
    // Turns the outcome into a value: nullopt for success, otherwise the message. Comparing with
    // nullopt therefore prints the message when a fetch fails unexpectedly.
    std::optional<std::string> Fetch(TMemoryStream& dest, int32_t start, int32_t len) {
        try {
            form->FetchRange(dest, start, len);
            return std::nullopt;
        } catch (const Exception& e) {
            return e.Message();
        }
    }
    // Probes 4096 bytes at each step of 65536. The log is read as soon as Click returns, so this
    // relies on the scan having ended by then.
    std::vector<std::string> Scan(const std::string& local) {
        form->edLoc->SetText(local);
        form->edFrom->SetText("0");
        form->edThrough->SetText("65536");
        form->edQLen->SetText("4096");
        // The log keeps growing over several scans on one form; the count taken before the click
        // marks where this scan's lines begin.
        const size_t before = Log().size();
        form->btGo->Click();
        // The lines this scan added below the earlier ones.
        const std::vector<std::string> all = Log();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    void Repair(const std::string& local, int64_t start, int64_t len) {
        form->edLoc->SetText(local);
        form->edRStart->SetText(std::to_string(start));
        form->edRLen->SetText(std::to_string(len));
        form->btRepair->Click();
    }
    // A fetch over TLS that must work: proves the client holds no connection.
    void ExpectATlsFetchWorks() {
        // Aims the form at nginx again, so a loop that calls this must set its own aim anew for
        // the next row.
        AtTls("localhost");
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 100, 64), std::nullopt);
        EXPECT_EQ(dest.Size(), 64);
    }
};

// Works on a copy, so the shared sample stays intact. XOR with a value other than zero changes the
// byte for certain, but an offset listed twice would restore it. Offsets must lie within the
// sample.
std::vector<uint8_t> Damaged(const std::vector<int64_t>& offsets) {
    std::vector<uint8_t> bytes = Peers::Sample();
    for (int64_t d : offsets) bytes[static_cast<size_t>(d)] ^= 0x5A;
    return bytes;
}

TEST_F(TlsWindow, FetchesTheSameBytesAsPlainHttpForTheNameOfTheHostLine) {
    // The first bytes, a stretch in the middle, and the 5000 bytes that end at 4194304.
    const std::pair<int32_t, int32_t> ranges[] = {{0, 1000}, {1000000, 131072}, {4194304 - 5000, 5000}};
    // The name checked is the Host line's, whatever is connected to.
    const std::pair<const char*, const char*> aims[] = {{"https://127.0.0.1", "localhost"},
                                                        {"https://localhost", "tessaly.test"},
                                                        {"HTTPS://127.0.0.1/", "127.0.0.1"}};
    for (const auto& [connect, host] : aims) {
        for (const auto& [start, len] : ranges) {
            SCOPED_TRACE(std::string(connect) + " " + host + " " + std::to_string(start));
            AtPlain();
            TMemoryStream plain;
            ASSERT_EQ(Fetch(plain, start, len), std::nullopt);
            AtTls(host);
            // Must come after AtTls, which writes its own Connect text.
            form->edConnect->SetText(connect);
            TMemoryStream secure;
            ASSERT_EQ(Fetch(secure, start, len), std::nullopt);
            EXPECT_EQ(Text(secure), Text(plain));
            // Equal texts alone would also pass if both answers were cut short in the same way, so
            // the length is checked too.
            EXPECT_EQ(secure.Size(), len);
            EXPECT_FALSE(form->cl.Connected());
        }
    }
}

TEST_F(TlsWindow, TheCheckScanLogsTheSameLinesOverTls) {
    // Each offset is placed against a probe of 4096 bytes: 1000 lies in the probe at 0, 65600 in
    // the one at 65536 (up to 69631), and 200000 in the one at 196608 (up to 200703). The probe at
    // 131072 meets no damage and logs "ok".
    const std::string local = WriteScratchFile("local.bin", Damaged({1000, 65600, 200000}));
    AtPlain();
    const std::vector<std::string> plain = Scan(local);
    AtTls("localhost");
    const std::vector<std::string> secure = Scan(local);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(secure, plain);
    // Probes 65536 apart over 4194304 bytes make 64 lines. The size must hold before the first
    // four lines are copied out below.
    ASSERT_EQ(secure.size(), 64u);
    EXPECT_EQ(std::vector<std::string>(secure.begin(), secure.begin() + 4),
              (std::vector<std::string>{"0 error", "65536 error", "131072 ok", "196608 error"}));
}

TEST_F(TlsWindow, TheRepairCountsAndWritesTheSameOverTls) {
    // The three offsets lie within the repaired range, 299000 to 358999. Two of them are
    // neighbours, so the expected "3 errors" shows that bytes are counted, not damaged stretches.
    const std::vector<int64_t> damage = {300000, 300001, 350000};
    const std::string overPlain = WriteScratchFile("plain.bin", Damaged(damage));
    const std::string overTls = WriteScratchFile("tls.bin", Damaged(damage));
    AtPlain();
    Repair(overPlain, 299000, 60000);
    AtTls("localhost");
    Repair(overTls, 299000, 60000);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"3 errors", "3 errors"}));
    // Comparing the whole file shows both that the damage is mended and that nothing outside it
    // has changed.
    EXPECT_EQ(ReadWholeFile(overTls), Peers::Sample());
    EXPECT_EQ(ReadWholeFile(overPlain), Peers::Sample());
}

struct CertificateCase {
    const char* host;
    const char* words;  // the message's first line
};

// The words start a sentence of their own in the window.
const CertificateCase kCertificateCases[] = {
    {"expired.test", "The certificate of expired.test has expired: it was valid until 2020-02-01 00:00 UTC"},
    {"wrong.test",
     "The certificate the server sent is for another name than wrong.test: it holds other.test, "
     "another.test"},
    {"untrusted.test",
     "The certificate of untrusted.test is not trusted: it was issued by \"Tessaly Rogue CA\", "
     "which is not a trusted authority"},
};

TEST_F(TlsWindow, RefusesEachCertificateFaultWithItsMessageAndTakesNothing) {
    // The damaged byte lies inside the repair's range of 299000 to 303095, so a repair that wrote
    // the right bytes after all would change the file and be noticed.
    const std::vector<uint8_t> damaged = Damaged({300000});
    for (const CertificateCase& c : kCertificateCases) {
        SCOPED_TRACE(c.host);
        // A new form for each host starts with an empty error report, which the count of exactly
        // one error below depends on.
        Renew();
        AtTls(c.host);
        TMemoryStream dest;
        const std::optional<std::string> failure = Fetch(dest, 0, 4096);
        // Stops the test here when the fetch succeeded, since reading an empty optional is
        // undefined.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(FirstLine(*failure), c.words);
        // The TLS library's own words follow on a line of their own.
        EXPECT_FALSE(SecondLine(*failure).empty()) << *failure;
        EXPECT_EQ(dest.Size(), 0);
        EXPECT_FALSE(form->cl.Connected());

        // The scan ends at its first probe with the message in the error report, and logs nothing.
        const std::string local = WriteScratchFile("local.bin", damaged);
        EXPECT_EQ(Scan(local), std::vector<std::string>());
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_EQ(FirstLine(Errors()[0]), c.words);
        // The repair judges its fetch by its length: nothing is written.
        Repair(local, 299000, 4096);
        // The scan's error is still in the list, so the repair's own is looked for at its end.
        EXPECT_EQ(Errors().back(), "Size mismatch.");
        EXPECT_EQ(ReadWholeFile(local), damaged);
        ExpectATlsFetchWorks();
    }
}

// Far longer than any test limit and still shorter than the build's limits.
constexpr auto kGiveUp = std::chrono::seconds(20);
// The silent server makes the client wait this limit out, so it is short; kGiveUp is fifty times
// as long and leaves room for a slow machine.
constexpr int kTestLimitMs = 400;

struct NotTlsCase {
    const char* name;
    // Both rows at the fault server share one port and differ in the host name, which decides how
    // the handshake is broken.
    bool atFaultServer;  // else nginx's plain port
    const char* host;
    const char* failure;  // the first line
};

TEST_F(TlsWindow, AServerThatDoesNotSpeakTlsFailsClearlyAndSoonAndLeavesNoConnection) {
    const NotTlsCase cases[] = {
        {"plain HTTP", false, "localhost",
         "localhost answered in plain HTTP, not TLS (is its address http:// rather than https://?)"},
        {"closes mid-handshake", true, "close.test",
         "close.test closed the connection during the TLS handshake"},
        {"silent", true, "silent.test", "Socket Error # 10060"},
    };
    // Set once for all rows, because the form is not renewed between them. The fetches that must
    // work run under the same limit.
    form->cl.ReadTimeout = kTestLimitMs;
    for (const NotTlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        AtTls(c.host);
        // Comes after AtTls to replace nginx's TLS port, which AtTls has just set.
        PointAt(c.atFaultServer ? Peers::Get().FaultPort : Peers::Get().NginxPort, "/files/sample.bin");
        TMemoryStream dest;
        const auto began = steady_clock::now();
        const std::optional<std::string> failure = Fetch(dest, 0, 4096);
        EXPECT_LT(steady_clock::now() - began, kGiveUp);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(FirstLine(*failure), c.failure);
        EXPECT_FALSE(SecondLine(*failure).empty()) << *failure;
        EXPECT_EQ(dest.Size(), 0);
        EXPECT_FALSE(form->cl.Connected());
        ExpectATlsFetchWorks();
    }
}

TEST_F(TlsWindow, ASlowButSteadyServerIsNotCutOffInTheMiddleOfARecord) {
    // The answer is one record whose bytes come 20 ms apart: several times the limit in all,
    // never as long as it between bytes.
    form->cl.ReadTimeout = 1000;
    AtTls("localhost", "/trickle-records/20/x");
    // AtTls has set nginx's port, so the fault server's is put in its place.
    PointAt(Peers::Get().FaultPort, "/trickle-records/20/x");
    TMemoryStream dest;
    const auto began = steady_clock::now();
    EXPECT_EQ(Fetch(dest, 3000, 4), std::nullopt);
    // Without this lower bound a quick answer would pass and show nothing. At 20 ms a byte, 2000
    // ms means that more than 100 bytes had to arrive, while each gap stayed far below the limit
    // of 1000 ms.
    EXPECT_GT(steady_clock::now() - began, milliseconds(2 * form->cl.ReadTimeout));
    EXPECT_EQ(Text(dest), std::string(Peers::Sample().begin() + 3000, Peers::Sample().begin() + 3004));
}

struct TlsFaultCase {
    const char* name;
    os::Call call;
    int code;
    // The whole message, compared with both its lines: here the second is the socket error's text.
    const char* failure;
};

TEST_F(TlsWindow, AFailingSocketCallInTheHandshakeFailsTheFetchWithItsNumber) {
    const TlsFaultCase cases[] = {
        {"the first send", os::Call::SocketSend, kWsaConnectionAborted,
         "Socket Error # 10053\nSoftware caused connection abort."},
        {"the first receive", os::Call::SocketReceive, kWsaConnectionReset,
         "Socket Error # 10054\nConnection reset by peer."},
    };
    for (const TlsFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        AtTls("localhost");
        // Armed just before the fetch, so the first call counted is one of the handshake. In TLS
        // the client speaks first, so the send fails before anything is received.
        os::FailCall(c.call, 1, c.code);
        TMemoryStream dest;
        EXPECT_EQ(Fetch(dest, 0, 4096), c.failure);
        // Tells the armed fault from some other failure: the call really was reached.
        EXPECT_TRUE(os::FaultMet(c.call));
        EXPECT_EQ(dest.Size(), 0);
        EXPECT_FALSE(form->cl.Connected());
        // Works without clearing the faults, since the one armed above has been used up.
        ExpectATlsFetchWorks();
    }
}

}  // namespace
