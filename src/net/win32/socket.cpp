// TCP sockets over Windows Sockets 2. The error numbers are WSAGetLastError's, passed on as they are.
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>

#include "net/socket_error.h"

namespace os {
namespace {

// Windows Sockets is started once for the process and left running until it ends.
void StartWinsock() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data{};
        if (const int error = WSAStartup(MAKEWORD(2, 2), &data)) throw ESocketError(error);
    });
}

SOCKET AsSocket(SocketHandle handle) { return static_cast<SOCKET>(handle); }

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// One call moves at most this much, so a count always fits an int.
constexpr size_t kMaxChunk = 1u << 30;

}  // namespace

SocketHandle SocketConnect(const std::string& host, int port) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The port goes as a number of its own: any integer the field converts to reaches the system.
    const std::string service = std::to_string(port & 0xFFFF);
    // getaddrinfo's results are Windows Sockets numbers (11001 for a name that does not resolve).
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        throw ESocketError(error);
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    int lastError = WSAECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == INVALID_SOCKET) {
            lastError = WSAGetLastError();
            continue;
        }
        if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
            const BOOL on = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            return static_cast<SocketHandle>(s);
        }
        lastError = WSAGetLastError();
        closesocket(s);
    }
    throw ESocketError(lastError);
}

void SocketSendAll(SocketHandle socket, const void* data, size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const int chunk = static_cast<int>(count < kMaxChunk ? count : kMaxChunk);
        const int sent = send(AsSocket(socket), bytes, chunk, 0);
        if (sent == SOCKET_ERROR) throw ESocketError(WSAGetLastError());
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
}

size_t SocketReceive(SocketHandle socket, void* data, size_t count) {
    const int chunk = static_cast<int>(count < kMaxChunk ? count : kMaxChunk);
    const int got = recv(AsSocket(socket), static_cast<char*>(data), chunk, 0);
    if (got == SOCKET_ERROR) throw ESocketError(WSAGetLastError());
    return static_cast<size_t>(got);
}

void SocketClose(SocketHandle socket) { closesocket(AsSocket(socket)); }

}  // namespace os
