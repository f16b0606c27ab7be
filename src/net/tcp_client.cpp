// The blocking TCP client over the platform's sockets.
#include "net/tcp_client.h"

TIdTCPClient::TIdTCPClient()
    : input_([this](void* data, size_t count) { return Receive(data, count); }) {}

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

void TIdTCPClient::Connect() {
    if (Connected()) throw EAlreadyConnected();
    input_.Clear();
    socket_ = os::SocketConnect(Host, Port);
    held_ = false;
}

void TIdTCPClient::WriteLn(const std::string& text) {
    if (!Connected()) throw ESocketError(kWsaNotConnected);
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    os::SocketSendMore(socket_, line.data(), line.size());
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
        os::SocketPush(socket_);
        held_ = false;
    }
    const size_t got = os::SocketReceive(socket_, data, count);
    // The peer has closed: the client gives up its socket by itself.
    if (got == 0) Disconnect();
    return got;
}
