// The engine's connection over TLS against nginx's TLS port and the fault server's silent
// handshake: a kept session, the fault seam reaching beneath TLS (a reused session that fails
// before its answer is opened again, one that fails in the middle of a body names the bytes), a
// stopping job ending a handshake's wait, and the certificates a trust takes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/http/http_connection.h"
#include "engine/http/trust_file.h"
#include "net/socket_error.h"
#include "rtl/error_words.h"
#include "rtl/os_faults.h"
#include "support/peers.h"

using namespace engine;

namespace {

Endpoint Tls(int port, const std::string& name = "localhost") {
    return Endpoint{
        .ConnectHost = "127.0.0.1", .ConnectPort = port, .HostHeader = name, .Tls = true, .ServerName = name};
}

std::string BodyOf(HttpConnection& connection, int64_t first, int64_t last) {
    std::string body;
    connection.Get("/files/sample.bin", first, last, [&](const uint8_t* data, size_t count) {
        body.append(reinterpret_cast<const char*>(data), count);
    });
    return body;
}

std::string Sample(int64_t first, int64_t last) {
    const auto& sample = Peers::Sample();
    return std::string(sample.begin() + first, sample.begin() + last + 1);
}

class TlsConnection : public testing::Test {
protected:
    void TearDown() override { os::ClearFaults(); }
};

TEST_F(TlsConnection, KeepsOneSessionAndOpensAnotherWhenAReusedOneFailsBeforeItsAnswer) {
    HttpConnection connection(Tls(Peers::Get().TlsPort), ClientSettings{});
    for (int64_t first : {0, 100000, 4000000})
        EXPECT_EQ(BodyOf(connection, first, first + 4095), Sample(first, first + 4095));
    EXPECT_EQ(connection.Connections(), 1);
    // The fault meets the session's next receive, under TLS: the request is sent again, once.
    os::FailCall(os::Call::SocketReceive, 1, kWsaConnectionReset);
    EXPECT_EQ(BodyOf(connection, 5000, 9999), Sample(5000, 9999));
    EXPECT_TRUE(os::FaultMet(os::Call::SocketReceive));
    EXPECT_EQ(connection.Connections(), 2);
}

TEST_F(TlsConnection, AReceiveThatFailsInTheMiddleOfABodyNamesTheBytesThatCame) {
    HttpConnection connection(Tls(Peers::Get().TlsPort), ClientSettings{});
    EXPECT_EQ(BodyOf(connection, 0, 0), Sample(0, 0));
    os::FailCall(os::Call::SocketReceive, 3, kWsaConnectionReset);
    try {
        BodyOf(connection, 0, (1 << 20) - 1);
        ADD_FAILURE() << "the body came whole";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("bytes of the answer: " + os::ErrorWords(kWsaConnectionReset)),
                  std::string::npos)
            << e.Message();
    }
}

TEST_F(TlsConnection, AStoppingJobEndsAWaitInTheHandshake) {
    std::atomic<bool> cancelled{false};
    ClientSettings settings;
    settings.SilenceTimeoutMs = 0;
    settings.Cancelled = &cancelled;
    HttpConnection connection(Tls(Peers::Get().FaultPort, "silent.test"), settings);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    EXPECT_THROW(BodyOf(connection, 0, 9), ECancelled);
    stopper.join();
}

TEST_F(TlsConnection, TakesTheCertificatesItsTrustTakes) {
    const Peers& peers = Peers::Get();
    struct Row {
        const char* name;
        const char* trustFile;  // nullptr: the platform's store
        bool verify;
        bool taken;
    };
    const Row rows[] = {
        {"localhost", nullptr, true, true},       {"localhost", "ca.pem", true, true},
        {"localhost", "rogue.pem", true, false},  {"untrusted.test", "rogue.pem", true, true},
        {"untrusted.test", nullptr, true, false}, {"untrusted.test", nullptr, false, true},
        {"expired.test", nullptr, false, true},   {"wrong.test", "ca.pem", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + (row.trustFile ? row.trustFile : "system") +
                     (row.verify ? "" : " unchecked"));
        ClientSettings settings;
        if (row.trustFile != nullptr) settings.Tls = TrustFromFile(peers.TlsDir + "/" + row.trustFile);
        settings.Tls.Verify = row.verify;
        HttpConnection connection(Tls(peers.TlsPort, row.name), settings);
        if (row.taken) {
            EXPECT_EQ(BodyOf(connection, 10, 20), Sample(10, 20));
        } else {
            EXPECT_THROW(BodyOf(connection, 10, 20), Exception);
        }
    }
}

}  // namespace
