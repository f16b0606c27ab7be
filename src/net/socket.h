// The operating system's TCP sockets, as the client needs them. Every call returns 0 or a Windows
// Sockets error number, the same on every platform; kWsaWouldBlock means the call could not go on
// without waiting (the sockets never block: the client waits, with SocketWait, as long as its
// limits let it). The calls go through one table that each platform fills with its real calls
// (posix/, win32/), and a test can make a connect, send or receive fail (rtl/os_faults.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// One address a host name resolved to, as the system gives it to a connect.
struct SocketAddress {
    int Family = 0;
    int Type = 0;
    int Protocol = 0;
    size_t Length = 0;
    alignas(8) unsigned char Bytes[128] = {};
};

enum class SocketReady { Readable, Writable };

// Resolves host through the system resolver: the addresses to try, in the resolver's order.
int SocketResolve(const std::string& host, int port, std::vector<SocketAddress>& addresses);
// Starts a connect to address, with Nagle's algorithm off, and sets socket. kWsaWouldBlock: the
// connect goes on; once the socket is writable, SocketConnectResult tells how it ended. On any
// other failure no socket is left open.
int SocketConnect(const SocketAddress& address, SocketHandle& socket);
int SocketConnectResult(SocketHandle socket);
// Waits up to milliseconds (-1: without limit) for the socket to become ready; ready tells
// whether it did. A failed or closed connection counts as ready: the next call reports it.
int SocketWait(SocketHandle socket, SocketReady what, int milliseconds, bool& ready);
// Sends what the system takes of count bytes at once; sent receives the count. With more, the
// system may hold the bytes back so that they leave in one segment with what is sent after them,
// until a send without it or a push; where the system cannot hold bytes back, more changes nothing.
int SocketSend(SocketHandle socket, const void* data, size_t count, bool more, size_t& sent);
// Sends at once whatever sends with more have held back.
int SocketPush(SocketHandle socket);
// Receives up to count bytes; got receives 0 when the peer has closed the connection.
int SocketReceive(SocketHandle socket, void* data, size_t count, size_t& got);
int SocketClose(SocketHandle socket);

// The platform's real calls behind the ones above, with the same contracts.
struct SocketCalls {
    int (*Resolve)(const std::string& host, int port, std::vector<SocketAddress>& addresses);
    int (*Connect)(const SocketAddress& address, SocketHandle& socket);
    int (*ConnectResult)(SocketHandle socket);
    int (*Wait)(SocketHandle socket, SocketReady what, int milliseconds, bool& ready);
    int (*Send)(SocketHandle socket, const void* data, size_t count, bool more, size_t& sent);
    int (*Push)(SocketHandle socket);
    int (*Receive)(SocketHandle socket, void* data, size_t count, size_t& got);
    int (*Close)(SocketHandle socket);
};
extern const SocketCalls kSystemSocketCalls;

}  // namespace os
