// The operating system's TCP sockets, as the client needs them. Every call returns 0 or a Windows
// Sockets error number, the same on every platform. A call that cannot go on at once waits as its
// caller's patience lets it (SocketPatience), and never longer. The calls go through one table that each
// platform fills with its real calls (posix/, win32/), and a test can make a lookup, connect, send or receive
// fail (rtl/os_faults.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Appends the resolver's list (the system's struct addrinfo, the same on every platform) to
// addresses; for the platforms' Resolve.
template <typename AddrInfo>
void AppendAddresses(const AddrInfo* found, std::vector<SocketAddress>& addresses) {
    for (const AddrInfo* info = found; info != nullptr; info = info->ai_next) {
        SocketAddress address;
        if (info->ai_addrlen > sizeof address.Bytes) continue;
        address.Family = info->ai_family;
        address.Type = info->ai_socktype;
        address.Protocol = info->ai_protocol;
        address.Length = info->ai_addrlen;
        std::memcpy(address.Bytes, info->ai_addr, info->ai_addrlen);
        addresses.push_back(address);
    }
}

// How long a call that cannot go on at once may wait, and what is done meanwhile: the call waits
// in stretches of at most Stretch() milliseconds (-1: without limit) and calls Pause() between
// them, until it can go on, or until Stretch() answers 0: then the limit is reached and the call
// fails with the time-out, kWsaTimedOut. A call may ask Stretch() before it knows whether it has
// to wait (a receive does); Pause() is called only once a stretch has passed in vain.
class SocketPatience {
public:
    virtual int Stretch() = 0;
    virtual void Pause() = 0;

protected:
    ~SocketPatience() = default;
};

// Resolves host through the system resolver: the addresses to try, in the resolver's order.
int SocketResolve(const std::string& host, int port, std::vector<SocketAddress>& addresses);
// Connects to address, with Nagle's algorithm off, and sets socket. On a failure no socket is
// left open.
int SocketConnect(const SocketAddress& address, SocketPatience& patience, SocketHandle& socket);
// Sends some of count bytes, as many as the system takes at once; sent receives the count. With
// more, the system may hold the bytes back so that they leave in one segment with what is sent
// after them, until a send without it or a push; where it cannot hold bytes back, more changes
// nothing.
int SocketSend(SocketHandle socket, const void* data, size_t count, bool more, SocketPatience& patience,
               size_t& sent);
// Sends at once whatever sends with more have held back.
int SocketPush(SocketHandle socket);
// Receives up to count bytes; got receives 0 when the peer has closed the connection.
int SocketReceive(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got);
int SocketClose(SocketHandle socket);

// The platform's real calls behind the ones above, with the same contracts.
struct SocketCalls {
    int (*Resolve)(const std::string& host, int port, std::vector<SocketAddress>& addresses);
    int (*Connect)(const SocketAddress& address, SocketPatience& patience, SocketHandle& socket);
    int (*Send)(SocketHandle socket, const void* data, size_t count, bool more, SocketPatience& patience,
                size_t& sent);
    int (*Push)(SocketHandle socket);
    int (*Receive)(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got);
    int (*Close)(SocketHandle socket);
};
extern const SocketCalls kSystemSocketCalls;

}  // namespace os
