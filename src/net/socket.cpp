// The sockets as the client uses them: each call asks the fault seam first where a test can arm
// one, then goes to the platform's table.
#include "net/socket.h"

#include "net/socket_error.h"
#include "rtl/os_faults.h"

namespace os {

int SocketResolve(const std::string& host, int port, std::vector<SocketAddress>& addresses) {
    addresses.clear();
    return kSystemSocketCalls.Resolve(host, port, addresses);
}

int SocketConnect(const SocketAddress& address, SocketHandle& socket) {
    socket = kNoSocket;
    if (const auto fault = TakeFault(Call::SocketConnect)) return fault->Code;
    return kSystemSocketCalls.Connect(address, socket);
}

int SocketConnectResult(SocketHandle socket) { return kSystemSocketCalls.ConnectResult(socket); }

int SocketWait(SocketHandle socket, SocketReady what, int milliseconds, bool& ready) {
    ready = false;
    return kSystemSocketCalls.Wait(socket, what, milliseconds, ready);
}

int SocketSend(SocketHandle socket, const void* data, size_t count, bool more, size_t& sent) {
    sent = 0;
    if (const auto fault = TakeFault(Call::SocketSend)) return fault->Code;
    return kSystemSocketCalls.Send(socket, data, count, more, sent);
}

int SocketPush(SocketHandle socket) { return kSystemSocketCalls.Push(socket); }

int SocketReceive(SocketHandle socket, void* data, size_t count, size_t& got) {
    got = 0;
    const int error = kSystemSocketCalls.Receive(socket, data, count, got);
    // Only a receive that did not have to wait counts: whether one has to depends on how fast the
    // peer is, and the Nth receive must be the same one in every run. What it received is lost
    // with the connection, as when a connection fails under a receive.
    if (error == kWsaWouldBlock) return error;
    if (const auto fault = TakeFault(Call::SocketReceive)) {
        got = 0;
        return fault->Code;
    }
    return error;
}

int SocketClose(SocketHandle socket) { return kSystemSocketCalls.Close(socket); }

}  // namespace os
