// The TCP transport over the net layer's sockets, with TLS over it for https: the connect and
// silence limits, and a job that stops ends a wait within a few hundredths of a second.
#include <optional>
#include <vector>

#include "engine/http/transport.h"
#include "net/socket.h"
#include "net/socket_error.h"
#include "net/wait_deadline.h"

namespace engine {
namespace {

// The longest stretch of a wait that a stopping job may cut short: how soon it is noticed.
constexpr int kCancelStretchMs = 20;

// A limit in milliseconds (0: none) that starts when the call first has to wait, and that a
// stopping job ends at once.
class Patience final : public os::SocketPatience {
public:
    Patience(int limitMs, const std::atomic<bool>* cancelled) : deadline_(limitMs), cancelled_(cancelled) {}

    int Stretch() override {
        if (cancelled_ != nullptr && cancelled_->load()) return 0;
        return deadline_.Stretch(cancelled_ != nullptr ? kCancelStretchMs : -1);
    }
    void Pause() override {}

    // Throws the failure of a call: the job's stop when it was cut short for it.
    [[noreturn]] void Fail(int error) const {
        if (error == kWsaTimedOut && cancelled_ != nullptr && cancelled_->load()) throw ECancelled();
        throw ESocketError(error);
    }

private:
    WaitDeadline deadline_;
    const std::atomic<bool>* cancelled_;
};

// The patience of each socket call a TLS call makes: the silence limit starts again at every one.
class FreshPatience : public os::PatienceSource {
public:
    FreshPatience(int limitMs, const std::atomic<bool>* cancelled)
        : limitMs_(limitMs), cancelled_(cancelled) {}

    os::SocketPatience& Fresh() override { return current_.emplace(limitMs_, cancelled_); }
    [[noreturn]] void Fail(int error) const { Patience(limitMs_, cancelled_).Fail(error); }

private:
    int limitMs_;
    const std::atomic<bool>* cancelled_;
    std::optional<Patience> current_;
};

class TcpTransport : public Transport {
public:
    TcpTransport(os::SocketHandle socket, const ClientSettings& settings)
        : socket_(socket), silenceMs_(settings.SilenceTimeoutMs), cancelled_(settings.Cancelled) {}
    ~TcpTransport() override {
        os::TlsClose(tls_);
        os::SocketClose(socket_);
    }
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    // The TLS handshake for endpoint; each of its waits is bounded by the silence limit.
    void StartTls(const Endpoint& endpoint, const os::TlsTrust& trust) {
        FreshPatience patience(silenceMs_, cancelled_);
        if (const int error = os::TlsConnect(socket_, endpoint.ServerName, trust, patience, tls_)) {
            if (error == kWsaTimedOut && (cancelled_ == nullptr || !cancelled_->load()))
                throw EHandshakeSilent();
            patience.Fail(error);
        }
    }

    void Send(const void* data, size_t count) override {
        if (tls_ != nullptr) {
            FreshPatience patience(silenceMs_, cancelled_);
            if (const int error = os::TlsSend(tls_, data, count, false, patience)) patience.Fail(error);
            return;
        }
        const auto* bytes = static_cast<const char*>(data);
        while (count > 0) {
            Patience patience(silenceMs_, cancelled_);
            size_t sent = 0;
            if (const int error = os::SocketSend(socket_, bytes, count, false, patience, sent))
                patience.Fail(error);
            bytes += sent;
            count -= sent;
        }
    }

    size_t Receive(void* data, size_t count) override {
        size_t got = 0;
        if (tls_ != nullptr) {
            FreshPatience patience(silenceMs_, cancelled_);
            if (const int error = os::TlsReceive(tls_, data, count, patience, got)) patience.Fail(error);
        } else {
            Patience patience(silenceMs_, cancelled_);
            if (const int error = os::SocketReceive(socket_, data, count, patience, got))
                patience.Fail(error);
        }
        return got;
    }

private:
    os::SocketHandle socket_;
    os::TlsSession* tls_ = nullptr;
    int silenceMs_;
    const std::atomic<bool>* cancelled_;
};

}  // namespace

std::unique_ptr<Transport> ConnectTransport(const Endpoint& endpoint, const ClientSettings& settings) {
    std::vector<os::SocketAddress> addresses;
    if (const int error = os::SocketResolve(endpoint.ConnectHost, endpoint.ConnectPort, addresses))
        throw ESocketError(error);
    // The limit is for the whole connect, whichever address it ends at.
    Patience patience(settings.ConnectTimeoutMs, settings.Cancelled);
    int lastError = kWsaConnectionRefused;
    for (const os::SocketAddress& address : addresses) {
        os::SocketHandle socket = os::kNoSocket;
        lastError = os::SocketConnect(address, patience, socket);
        if (lastError == 0) {
            auto transport = std::make_unique<TcpTransport>(socket, settings);
            if (endpoint.Tls) transport->StartTls(endpoint, settings.Tls);
            return transport;
        }
        if (lastError == kWsaTimedOut) break;
    }
    patience.Fail(lastError);
}

}  // namespace engine
