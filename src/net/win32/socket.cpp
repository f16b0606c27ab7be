// The socket calls' table over Windows Sockets 2: non-blocking sockets, select for the waits. The
// error numbers are WSAGetLastError's, passed on as they are.
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "net/socket_error.h"

namespace os {
namespace {

// Windows Sockets is started once for the process and left running until it ends.
int StartWinsock() {
    static std::once_flag started;
    static int result = 0;
    std::call_once(started, [] {
        WSADATA data{};
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

SOCKET AsSocket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// One call moves at most this much, so a count always fits an int.
constexpr size_t kMaxChunk = 1u << 30;

int Resolve(const std::string& host, int port, std::vector<SocketAddress>& addresses) {
    if (const int error = StartWinsock()) return error;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The port goes as a number of its own: any integer the field converts to reaches the system.
    const std::string service = std::to_string(port & 0xFFFF);
    // getaddrinfo's results are Windows Sockets numbers (11001 for a name that does not resolve).
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) return error;
    const std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        SocketAddress address;
        if (info->ai_addrlen > sizeof address.Bytes) continue;
        address.Family = info->ai_family;
        address.Type = info->ai_socktype;
        address.Protocol = info->ai_protocol;
        address.Length = info->ai_addrlen;
        std::memcpy(address.Bytes, info->ai_addr, info->ai_addrlen);
        addresses.push_back(address);
    }
    return 0;
}

int Connect(const SocketAddress& address, SocketHandle& socket) {
    if (const int error = StartWinsock()) return error;
    const SOCKET s = ::socket(address.Family, address.Type, address.Protocol);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    u_long nonBlocking = 1;
    const BOOL on = TRUE;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        const int error = WSAGetLastError();
        closesocket(s);
        return error;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(address.Bytes), static_cast<int>(address.Length)) == 0) {
        socket = static_cast<SocketHandle>(s);
        return 0;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        socket = static_cast<SocketHandle>(s);
        return kWsaWouldBlock;
    }
    closesocket(s);
    return error;
}

int ConnectResult(SocketHandle socket) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(AsSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return WSAGetLastError();
    return error;
}

int Wait(SocketHandle socket, SocketReady what, int milliseconds, bool& ready) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (what == SocketReady::Readable) {
        FD_SET(AsSocket(socket), &readable);
    } else {
        FD_SET(AsSocket(socket), &writable);
        // A connect that fails is reported in this set, not the writable one.
        FD_SET(AsSocket(socket), &failed);
    }
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    const int result = select(0, &readable, &writable, &failed, milliseconds < 0 ? nullptr : &limit);
    if (result == SOCKET_ERROR) return WSAGetLastError();
    ready = result > 0;
    return 0;
}

// Windows Sockets has no way to hold bytes back (no MSG_MORE, no cork): every send leaves as it
// is made and there is never anything to push.
int Send(SocketHandle socket, const void* data, size_t count, bool /*more*/, size_t& sent) {
    const int chunk = static_cast<int>(count < kMaxChunk ? count : kMaxChunk);
    const int n = send(AsSocket(socket), static_cast<const char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) return WSAGetLastError();
    sent = static_cast<size_t>(n);
    return 0;
}

int Push(SocketHandle /*socket*/) { return 0; }

int Receive(SocketHandle socket, void* data, size_t count, size_t& got) {
    const int chunk = static_cast<int>(count < kMaxChunk ? count : kMaxChunk);
    const int n = recv(AsSocket(socket), static_cast<char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) return WSAGetLastError();
    got = static_cast<size_t>(n);
    return 0;
}

int Close(SocketHandle socket) { return closesocket(AsSocket(socket)) == 0 ? 0 : WSAGetLastError(); }

}  // namespace

const SocketCalls kSystemSocketCalls{Resolve, Connect, ConnectResult, Wait, Send, Push, Receive, Close};

}  // namespace os
