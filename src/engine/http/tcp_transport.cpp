// The TCP transport over the net layer's byte stream, with TLS over it for https: the connect and
// silence limits, and a job that stops ends a wait within a few hundredths of a second.
#include "engine/http/transport.h"
#include "net/byte_stream.h"
#include "net/socket_error.h"

namespace engine {
namespace {

// The longest stretch of a wait that a stopping job may cut short: how soon it is noticed.
constexpr int kCancelStretchMs = 20;

net::StreamWaits WaitsOf(const ClientSettings& settings) {
    net::StreamWaits waits;
    waits.ConnectTimeoutMs = settings.ConnectTimeoutMs;
    waits.SilenceTimeoutMs = settings.SilenceTimeoutMs;
    waits.StretchMs = settings.Cancelled != nullptr ? kCancelStretchMs : -1;
    waits.Stop = settings.Cancelled;
    return waits;
}

class TcpTransport : public Transport {
public:
    explicit TcpTransport(const ClientSettings& settings) : stream_(WaitsOf(settings)) {}

    void Connect(const Endpoint& endpoint) {
        try {
            stream_.Connect(endpoint.ConnectHost, endpoint.ConnectPort);
        } catch (const ESocketError& error) {
            Fail(error);
        }
    }

    // The TLS handshake for endpoint; each of its waits is bounded by the silence limit.
    void StartTls(const Endpoint& endpoint, const os::TlsTrust& trust) {
        try {
            stream_.StartTls(endpoint.ServerName, trust);
        } catch (const ESocketError& error) {
            if (error.ErrorCode == kWsaTimedOut && !stream_.Stopped()) throw EHandshakeSilent();
            Fail(error);
        }
    }

    void Send(const void* data, size_t count) override {
        try {
            stream_.Send(data, count);
        } catch (const ESocketError& error) {
            Fail(error);
        }
    }

    size_t Receive(void* data, size_t count, WaitBudget* also) override {
        try {
            return stream_.Receive(data, count, also);
        } catch (const ESocketError& error) {
            Fail(error);
        }
    }

private:
    // The failure of a call: the job's stop when the wait was cut short for it.
    [[noreturn]] void Fail(const ESocketError& error) const {
        if (error.ErrorCode == kWsaTimedOut && stream_.Stopped()) throw ECancelled();
        throw error;
    }

    net::ByteStream stream_;
};

}  // namespace

std::unique_ptr<Transport> ConnectTransport(const Endpoint& endpoint, const ClientSettings& settings) {
    auto transport = std::make_unique<TcpTransport>(settings);
    transport->Connect(endpoint);
    if (endpoint.Tls) transport->StartTls(endpoint, settings.Tls);
    return transport;
}

}  // namespace engine
