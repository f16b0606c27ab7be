// The blocking TCP client over the platform's sockets. The sockets themselves never block: a call
// that would is waited for here, in short slices, so that the time limits hold and OnWait is
// called while the wait lasts. A call that can go on at once never waits or calls OnWait.
#include "net/tcp_client.h"

#include <algorithm>

namespace {

// The longest stretch of a wait between two calls of OnWait.
constexpr int kWaitSliceMs = 10;

}  // namespace

TIdTCPClient::TIdTCPClient() : input_([this](void* data, size_t count) { return Receive(data, count); }) {}

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

TIdTCPClient::Clock::time_point TIdTCPClient::DeadlineAfter(int milliseconds) {
    if (milliseconds <= 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

int TIdTCPClient::WaitReady(os::SocketHandle socket, os::SocketReady what, Clock::time_point deadline) {
    const bool limited = deadline != Clock::time_point::max();
    for (;;) {
        // Without OnWait nothing happens between slices, so the wait is one call.
        int slice = OnWait ? kWaitSliceMs : -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return kWsaTimedOut;
            slice = slice < 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX))
                              : static_cast<int>(std::min<int64_t>(left, slice));
        }
        bool ready = false;
        if (const int error = os::SocketWait(socket, what, slice, ready)) return error;
        if (ready) return 0;
        if (OnWait && (!limited || Clock::now() < deadline)) OnWait();
    }
}

int TIdTCPClient::ConnectTo(const os::SocketAddress& address, Clock::time_point deadline) {
    os::SocketHandle socket = os::kNoSocket;
    int error = os::SocketConnect(address, socket);
    if (error == kWsaWouldBlock) {
        error = WaitReady(socket, os::SocketReady::Writable, deadline);
        if (error == 0) error = os::SocketConnectResult(socket);
    }
    if (error != 0) {
        if (socket != os::kNoSocket) os::SocketClose(socket);
        return error;
    }
    socket_ = socket;
    return 0;
}

void TIdTCPClient::Connect() {
    if (Connected()) throw EAlreadyConnected();
    input_.Clear();
    held_ = false;
    std::vector<os::SocketAddress> addresses;
    if (const int error = os::SocketResolve(Host, Port, addresses)) throw ESocketError(error);
    // The limit is for the whole connect, whichever address it ends at.
    const Clock::time_point deadline = DeadlineAfter(ConnectTimeout);
    int lastError = kWsaConnectionRefused;
    for (const os::SocketAddress& address : addresses) {
        lastError = ConnectTo(address, deadline);
        if (lastError == 0) return;
        if (Clock::now() >= deadline) break;
    }
    throw ESocketError(lastError);
}

void TIdTCPClient::SendAll(const void* data, size_t count, bool more) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        size_t sent = 0;
        const int error = os::SocketSend(socket_, bytes, count, more, sent);
        if (error == kWsaWouldBlock) {
            if (const int failure = WaitReady(socket_, os::SocketReady::Writable, DeadlineAfter(ReadTimeout)))
                throw ESocketError(failure);
            continue;
        }
        if (error != 0) throw ESocketError(error);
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

void TIdTCPClient::Disconnect() {
    if (!Connected()) return;
    // Closing sends what is still held, before the end of the connection.
    os::SocketClose(socket_);
    held_ = false;
    socket_ = os::kNoSocket;
}

size_t TIdTCPClient::Receive(void* data, size_t count) {
    if (!Connected()) return 0;
    if (held_) {
        // The peer can only answer what it has been sent.
        if (const int error = os::SocketPush(socket_)) throw ESocketError(error);
        held_ = false;
    }
    // The limit runs from the first time this receive has to wait.
    Clock::time_point deadline = Clock::time_point::min();
    for (;;) {
        size_t got = 0;
        const int error = os::SocketReceive(socket_, data, count, got);
        if (error == 0) {
            // The peer has closed: the client gives up its socket by itself.
            if (got == 0) Disconnect();
            return got;
        }
        if (error != kWsaWouldBlock) throw ESocketError(error);
        if (deadline == Clock::time_point::min()) deadline = DeadlineAfter(ReadTimeout);
        if (const int failure = WaitReady(socket_, os::SocketReady::Readable, deadline))
            throw ESocketError(failure);
    }
}
