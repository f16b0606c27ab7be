// The sockets as the client uses them: each call asks the fault seam first where a test can arm
// one, then goes to the platform's table.
#include "net/socket.h"

#include "rtl/os_faults.h"

namespace os {

int SocketResolve(const std::string& host, int port, std::vector<SocketAddress>& addresses) {
    addresses.clear();
    if (const auto fault = TakeFault(Call::SocketResolve)) return fault->Code;
    return kSystemSocketCalls.Resolve(host, port, addresses);
}

int SocketConnect(const SocketAddress& address, SocketPatience& patience, SocketHandle& socket) {
    socket = kNoSocket;
    if (const auto fault = TakeFault(Call::SocketConnect)) return fault->Code;
    return kSystemSocketCalls.Connect(address, patience, socket);
}

int SocketSend(SocketHandle socket, const void* data, size_t count, bool more, SocketPatience& patience,
               size_t& sent) {
    sent = 0;
    if (const auto fault = TakeFault(Call::SocketSend)) return fault->Code;
    return kSystemSocketCalls.Send(socket, data, count, more, patience, sent);
}

int SocketPush(SocketHandle socket) { return kSystemSocketCalls.Push(socket); }

int SocketReceive(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got) {
    got = 0;
    if (const auto fault = TakeFault(Call::SocketReceive)) return fault->Code;
    return kSystemSocketCalls.Receive(socket, data, count, patience, got);
}

int SocketClose(SocketHandle socket) { return kSystemSocketCalls.Close(socket); }

}  // namespace os
