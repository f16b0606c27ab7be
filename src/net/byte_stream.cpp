// The byte stream over the socket calls and TLS. A socket call that cannot go on at once waits in
// stretches, so that the limits hold, OnWait is called and Stop is seen while the wait lasts; a
// call that can go on at once never calls OnWait.
#include "net/byte_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace net {
namespace {

// The patience of one socket call: its own limit, and a budget shared with other calls if given.
class Patience final : public os::SocketPatience {
public:
    Patience(int limitMs, const StreamWaits& waits, WaitBudget* also)
        : own_(limitMs), waits_(waits), also_(also) {}
    ~Patience() {
        own_.End();
        if (also_ != nullptr) also_->End();
    }
    Patience(const Patience&) = delete;
    Patience& operator=(const Patience&) = delete;

    int Stretch() override {
        if (Stopped()) return 0;
        int stretch = own_.Stretch(waits_.StretchMs);
        if (also_ != nullptr && stretch != 0) {
            const int shared = also_->Stretch(stretch);
            stretch = stretch < 0 ? shared : (shared < 0 ? stretch : std::min(stretch, shared));
        }
        return stretch;
    }
    void Pause() override {
        if (waits_.OnWait && !Spent()) waits_.OnWait();
    }
    // The wait can go on no longer: a limit is reached, or the stream is stopping.
    bool Spent() const { return Stopped() || own_.Spent() || (also_ != nullptr && also_->Spent()); }

private:
    bool Stopped() const { return waits_.Stop != nullptr && waits_.Stop->load(); }

    WaitBudget own_;
    const StreamWaits& waits_;
    WaitBudget* also_;
};

// The patience of each socket call a TLS call makes: the silence limit starts again at every one,
// as it does for the socket calls themselves (one record may take several).
class FreshPatience final : public os::PatienceSource {
public:
    FreshPatience(const StreamWaits& waits, WaitBudget* also) : waits_(waits), also_(also) {}

    os::SocketPatience& Fresh() override {
        current_.reset();  // the call before it has ended: its stretch counts up to now
        return current_.emplace(waits_.SilenceTimeoutMs, waits_, also_);
    }

private:
    const StreamWaits& waits_;
    WaitBudget* also_;
    std::optional<Patience> current_;
};

}  // namespace

void ByteStream::Connect(const std::string& host, int port) {
    Close();
    std::vector<os::SocketAddress> addresses;
    if (const int error = os::SocketResolve(host, port, addresses)) throw ESocketError(error);
    // The limit is for the whole connect, whichever address it ends at.
    Patience patience(waits_.ConnectTimeoutMs, waits_, nullptr);
    int lastError = kWsaHostNotFound;
    for (const os::SocketAddress& address : addresses) {
        lastError = os::SocketConnect(address, patience, socket_);
        if (lastError == 0) return;
        // A limit reached leaves no time for the next address; the system's own time-out for one
        // address does.
        if (lastError == kWsaTimedOut && patience.Spent()) break;
    }
    throw ESocketError(lastError);
}

void ByteStream::StartTls(const std::string& serverName, const os::TlsTrust& trust) {
    try {
        FreshPatience patience(waits_, nullptr);
        if (const int error = os::TlsConnect(socket_, serverName, trust, patience, tls_))
            throw ESocketError(error);
    } catch (...) {
        Close();  // a handshake that fails leaves no connection, as a connect that fails does
        throw;
    }
}

void ByteStream::Send(const void* data, size_t count, bool more) {
    if (!IsOpen()) throw ESocketError(kWsaNotConnected);
    if (tls_ != nullptr) {
        FreshPatience patience(waits_, nullptr);
        if (const int error = os::TlsSend(tls_, data, count, more, patience)) throw ESocketError(error);
    } else {
        const auto* bytes = static_cast<const char*>(data);
        while (count > 0) {
            Patience patience(waits_.SilenceTimeoutMs, waits_, nullptr);
            size_t sent = 0;
            if (const int error = os::SocketSend(socket_, bytes, count, more, patience, sent))
                throw ESocketError(error);
            bytes += sent;
            count -= sent;
        }
    }
    held_ = more;
}

void ByteStream::Push() {
    if (!held_ || !IsOpen()) return;
    if (tls_ != nullptr) {
        FreshPatience patience(waits_, nullptr);
        if (const int error = os::TlsPush(tls_, patience)) throw ESocketError(error);
    } else if (const int error = os::SocketPush(socket_)) {
        throw ESocketError(error);
    }
    held_ = false;
}

size_t ByteStream::Receive(void* data, size_t count, WaitBudget* also) {
    if (!IsOpen()) return 0;
    Push();
    size_t got = 0;
    if (tls_ != nullptr) {
        FreshPatience patience(waits_, also);
        if (const int error = os::TlsReceive(tls_, data, count, patience, got)) throw ESocketError(error);
    } else {
        Patience patience(waits_.SilenceTimeoutMs, waits_, also);
        if (const int error = os::SocketReceive(socket_, data, count, patience, got))
            throw ESocketError(error);
    }
    return got;
}

void ByteStream::Close() {
    if (!IsOpen()) return;
    // Closing sends what is still held, before the end of the connection.
    os::TlsClose(tls_);
    tls_ = nullptr;
    os::SocketClose(socket_);
    socket_ = os::kNoSocket;
    held_ = false;
}

}  // namespace net
