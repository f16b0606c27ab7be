// The blocking TCP client over the platform's sockets. A socket call that cannot go on at once
// waits in short stretches, so that the time limits hold and OnWait is called while the wait
// lasts; a call that can go on at once never calls OnWait.
#include "net/tcp_client.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "net/wait_deadline.h"

namespace {

// The longest stretch of a wait between two calls of OnWait.
constexpr int kWaitStretchMs = 10;

// A limit in milliseconds (0: none) that starts when the call first asks for a stretch.
class Patience final : public os::SocketPatience {
public:
    Patience(int limitMs, const std::function<void()>& onWait) : deadline_(limitMs), onWait_(onWait) {}

    int Stretch() override { return deadline_.Stretch(onWait_ ? kWaitStretchMs : -1); }

    void Pause() override {
        if (onWait_ && !deadline_.Passed()) onWait_();
    }

private:
    WaitDeadline deadline_;
    const std::function<void()>& onWait_;
};

// The patience of each socket call a TLS call makes: the limit starts again at every one.
class FreshPatience : public os::PatienceSource {
public:
    FreshPatience(int limitMs, const std::function<void()>& onWait) : limitMs_(limitMs), onWait_(onWait) {}

    os::SocketPatience& Fresh() override { return current_.emplace(limitMs_, onWait_); }

private:
    int limitMs_;
    const std::function<void()>& onWait_;
    std::optional<Patience> current_;
};

// Runs a TLS call; its failure's words start a sentence of their own here, as the window's
// messages do ("the certificate of..." becomes "The certificate of...").
template <typename Call>
int AsSentence(Call call) {
    try {
        return call();
    } catch (const ETlsError& error) {
        std::string words = error.Message();
        if (words.rfind("the ", 0) == 0) words[0] = 'T';
        throw ETlsError(words);
    }
}

}  // namespace

TIdTCPClient::TIdTCPClient() : input_([this](void* data, size_t count) { return Receive(data, count); }) {}

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

void TIdTCPClient::Connect() {
    if (Connected()) throw EAlreadyConnected();
    input_.Clear();
    held_ = false;
    std::vector<os::SocketAddress> addresses;
    if (const int error = os::SocketResolve(Host, Port, addresses)) throw ESocketError(error);
    // The limit is for the whole connect, whichever address it ends at.
    Patience patience(ConnectTimeout, OnWait);
    int lastError = kWsaConnectionRefused;
    for (const os::SocketAddress& address : addresses) {
        lastError = os::SocketConnect(address, patience, socket_);
        if (lastError == 0) break;
        if (lastError == kWsaTimedOut && ConnectTimeout > 0) break;
    }
    if (lastError != 0) throw ESocketError(lastError);
    if (Tls) StartTls();
}

void TIdTCPClient::StartTls() {
    // A handshake that fails leaves no connection, as a connect that fails does.
    try {
        FreshPatience patience(ReadTimeout, OnWait);
        if (const int error = AsSentence(
                [&] { return os::TlsConnect(socket_, TlsServerName, os::TlsTrust{}, patience, tls_); }))
            throw ESocketError(error);
    } catch (...) {
        Disconnect();
        throw;
    }
}

void TIdTCPClient::SendAll(const void* data, size_t count, bool more) {
    if (tls_ != nullptr) {
        FreshPatience patience(ReadTimeout, OnWait);
        if (const int error = AsSentence([&] { return os::TlsSend(tls_, data, count, more, patience); }))
            throw ESocketError(error);
        return;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        Patience patience(ReadTimeout, OnWait);
        size_t sent = 0;
        if (const int error = os::SocketSend(socket_, bytes, count, more, patience, sent))
            throw ESocketError(error);
        bytes += sent;
        count -= sent;
    }
}

void TIdTCPClient::WriteLn(const std::string& text) {
    if (!Connected()) throw ESocketError(kWsaNotConnected);
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    SendAll(line.data(), line.size(), true);
    held_ = true;
}

std::string TIdTCPClient::ReadLn() { return input_.ReadLn(MaxLineLength); }

void TIdTCPClient::ReadStream(TMemoryStream& dest, int64_t count, bool /*readUntilClose*/) {
    input_.ReadStream(dest, count, [this](int64_t total) {
        if (OnWork) OnWork(Owner, TWorkMode::wmRead, total);
    });
}

void TIdTCPClient::ReadBytes(int64_t count,
                             const std::function<void(const uint8_t* data, size_t count)>& take) {
    int64_t taken = 0;
    while (taken < count) {
        const size_t want =
            static_cast<size_t>(std::min<int64_t>(count - taken, std::numeric_limits<int32_t>::max()));
        const size_t got = input_.ReadSome(want, take);
        if (got == 0) throw EConnClosedGracefully();
        taken += static_cast<int64_t>(got);
        if (OnWork) OnWork(Owner, TWorkMode::wmRead, taken);
    }
}

void TIdTCPClient::Disconnect() {
    if (!Connected()) return;
    // Closing sends what is still held, before the end of the connection.
    os::TlsClose(tls_);
    tls_ = nullptr;
    os::SocketClose(socket_);
    held_ = false;
    socket_ = os::kNoSocket;
}

size_t TIdTCPClient::Receive(void* data, size_t count) {
    if (!Connected()) return 0;
    if (held_) {
        // The peer can only answer what it has been sent.
        FreshPatience patience(ReadTimeout, OnWait);
        if (const int error = tls_ != nullptr ? AsSentence([&] { return os::TlsPush(tls_, patience); })
                                              : os::SocketPush(socket_))
            throw ESocketError(error);
        held_ = false;
    }
    size_t got = 0;
    if (tls_ != nullptr) {
        FreshPatience patience(ReadTimeout, OnWait);
        if (const int error = AsSentence([&] { return os::TlsReceive(tls_, data, count, patience, got); }))
            throw ESocketError(error);
    } else {
        Patience patience(ReadTimeout, OnWait);
        if (const int error = os::SocketReceive(socket_, data, count, patience, got))
            throw ESocketError(error);
    }
    // The peer has closed: the client gives up its socket by itself.
    if (got == 0) Disconnect();
    return got;
}
