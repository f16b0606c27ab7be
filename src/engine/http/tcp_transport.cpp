// The TCP transport over the net layer's byte stream, with TLS over it for https: the connect and
// silence limits, and a job that stops ends a wait within a few hundredths of a second.
#include "engine/http/http_response.h"
#include "engine/http/transport.h"
#include "net/byte_stream.h"
#include "net/input_buffer.h"
#include "net/socket_error.h"

namespace engine {
namespace {

// The longest stretch of a wait that a stopping job may cut short: how soon it is noticed.
constexpr int kCancelStretchMs = 20;
// A proxy's answer to CONNECT is a few short lines.
constexpr size_t kMostTunnelHead = 64 * 1024;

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

    // Asks the proxy for a tunnel to the endpoint's server (CONNECT) and reads its answer's head,
    // within the silence limit as a whole; nothing may follow it before the TLS handshake.
    void Tunnel(const Endpoint& endpoint, int silenceMs) {
        const std::string& where = endpoint.ProxiedAuthority;
        std::string request = "CONNECT " + where + " HTTP/1.1\r\nHost: " + where + "\r\n";
        if (endpoint.Via->Login)
            request += "Proxy-Authorization: " + BasicAuthorization(*endpoint.Via->Login) + "\r\n";
        request += "\r\n";
        const std::string proxy = "the proxy";
        WaitBudget head(silenceMs);
        InputBuffer input([&](void* data, size_t count) { return stream_.Receive(data, count, &head); });
        std::string status;
        std::vector<std::string> lines;
        size_t bytes = 0;
        try {
            stream_.Send(request.data(), request.size());
            status = input.ReadLn();
            for (std::string line = input.ReadLn(); !line.empty(); line = input.ReadLn()) {
                bytes += line.size() + 2;
                if (bytes > kMostTunnelHead)
                    throw EProxyRefused(proxy + " sent an answer to CONNECT " + where +
                                        " longer than it may");
                lines.push_back(std::move(line));
            }
        } catch (const ESocketError& error) {
            Fail(error);
        } catch (const EConnClosedGracefully&) {
            throw EProxyRefused(proxy + " closed the connection before it answered CONNECT " + where);
        } catch (const EMaxLineLengthExceeded&) {
            throw EProxyRefused(proxy + " sent a line longer than it may in its answer to CONNECT " + where);
        }
        const HttpResponse response = ParseResponse(status, lines);
        if (response.Status < 200 || response.Status > 299)
            throw EProxyRefused(proxy + " answered \"" + status + "\" to CONNECT " + where);
        // The server speaks only after the client's first TLS message: bytes already here are not its.
        if (input.Buffered() > 0)
            throw EProxyRefused(proxy + " sent bytes after its answer to CONNECT " + where);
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
    if (endpoint.Tls && endpoint.Via) transport->Tunnel(endpoint, settings.SilenceTimeoutMs);
    if (endpoint.Tls) transport->StartTls(endpoint, settings.Tls);
    return transport;
}

}  // namespace engine
