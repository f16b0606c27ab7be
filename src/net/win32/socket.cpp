// The socket calls' table over Windows Sockets 2. A connect is made non-blocking and waited for
// with select; sends and receives are overlapped and waited for on an event, so that a wait ends
// with the transfer itself and a reset is reported as a reset (a wait for readiness can see a
// reset as a plain close under Wine). The error numbers are WSAGetLastError's, passed on as they
// are.
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "net/socket_error.h"

namespace os {
namespace {

// What a socket handle stands for here.
struct Connection {
    SOCKET socket;
    HANDLE ended;  // auto-reset; set as an overlapped send or receive ends
};

Connection& Of(SocketHandle handle) { return *reinterpret_cast<Connection*>(handle); }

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

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// One call moves at most this much, so a count always fits a ULONG.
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
    AppendAddresses(found, addresses);
    return 0;
}

// The outcome of a non-blocking connect that goes on in the background.
int PendingConnect(SOCKET s, SocketPatience& patience) {
    for (;;) {
        const int stretch = patience.Stretch();
        if (stretch == 0) return kWsaTimedOut;
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // A connect that fails is reported in this set, not the writable one.
        FD_SET(s, &failed);
        timeval limit{stretch / 1000, (stretch % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, stretch < 0 ? nullptr : &limit);
        if (ready == SOCKET_ERROR) return WSAGetLastError();
        if (ready > 0) {
            int error = 0;
            int size = sizeof error;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
                return WSAGetLastError();
            return error;
        }
        patience.Pause();
    }
}

int Connect(const SocketAddress& address, SocketPatience& patience, SocketHandle& socket) {
    if (const int error = StartWinsock()) return error;
    const SOCKET s = ::socket(address.Family, address.Type, address.Protocol);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    u_long nonBlocking = 1;
    const BOOL on = TRUE;
    int result = 0;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        result = WSAGetLastError();
    } else if (connect(s, reinterpret_cast<const sockaddr*>(address.Bytes),
                       static_cast<int>(address.Length)) != 0) {
        const int error = WSAGetLastError();
        result = error == WSAEWOULDBLOCK ? PendingConnect(s, patience) : error;
    }
    // Sends and receives are overlapped, on a blocking socket.
    u_long blocking = 0;
    if (result == 0 && ioctlsocket(s, FIONBIO, &blocking) != 0) result = WSAGetLastError();
    const HANDLE ended = result == 0 ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (result == 0 && ended == nullptr) result = static_cast<int>(GetLastError());
    if (result != 0) {
        closesocket(s);
        return result;
    }
    socket = reinterpret_cast<SocketHandle>(new Connection{s, ended});
    return 0;
}

// Cancels a transfer that has not ended and waits for its end: the bytes it moved before the
// cancel took still count; one that was cancelled has timed out.
int CancelTransfer(Connection& connection, WSAOVERLAPPED& overlapped, size_t& moved) {
    CancelIoEx(reinterpret_cast<HANDLE>(connection.socket), &overlapped);
    DWORD bytes = 0;
    DWORD flags = 0;
    if (WSAGetOverlappedResult(connection.socket, &overlapped, &bytes, TRUE, &flags)) {
        moved = bytes;
        return 0;
    }
    const int error = WSAGetLastError();
    return error == WSA_OPERATION_ABORTED ? kWsaTimedOut : error;
}

// Runs one overlapped send or receive to its end, waiting in the stretches patience allows.
int Transfer(Connection& connection, bool receive, void* data, size_t count, SocketPatience& patience,
             size_t& moved) {
    WSABUF buffer{static_cast<ULONG>(std::min(count, kMaxChunk)), static_cast<char*>(data)};
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = connection.ended;
    DWORD bytes = 0;
    DWORD flags = 0;
    const int begun = receive ? WSARecv(connection.socket, &buffer, 1, &bytes, &flags, &overlapped, nullptr)
                              : WSASend(connection.socket, &buffer, 1, &bytes, 0, &overlapped, nullptr);
    if (begun == 0) {  // ended at once
        moved = bytes;
        return 0;
    }
    if (const int error = WSAGetLastError(); error != WSA_IO_PENDING) return error;
    for (;;) {
        const int stretch = patience.Stretch();
        if (stretch == 0) return CancelTransfer(connection, overlapped, moved);
        const DWORD waited =
            WaitForSingleObject(connection.ended, stretch < 0 ? INFINITE : static_cast<DWORD>(stretch));
        if (waited == WAIT_TIMEOUT) {
            patience.Pause();
        } else if (waited == WAIT_OBJECT_0) {
            // The event may still be set by a transfer that ended at once: this one is asked.
            if (WSAGetOverlappedResult(connection.socket, &overlapped, &bytes, FALSE, &flags)) {
                moved = bytes;
                return 0;
            }
            if (const int error = WSAGetLastError(); error != WSA_IO_INCOMPLETE) return error;
        } else {
            const int error = static_cast<int>(GetLastError());
            CancelTransfer(connection, overlapped, moved);
            return error;
        }
    }
}

// Windows Sockets has no way to hold bytes back (no MSG_MORE, no cork): every send leaves as it
// is made and there is never anything to push.
int Send(SocketHandle socket, const void* data, size_t count, bool /*more*/, SocketPatience& patience,
         size_t& sent) {
    return Transfer(Of(socket), false, const_cast<void*>(data), count, patience, sent);
}

int Push(SocketHandle /*socket*/) { return 0; }

int Receive(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got) {
    return Transfer(Of(socket), true, data, count, patience, got);
}

int Close(SocketHandle socket) {
    const std::unique_ptr<Connection> connection(&Of(socket));
    const int result = closesocket(connection->socket) == 0 ? 0 : WSAGetLastError();
    CloseHandle(connection->ended);
    return result;
}

}  // namespace

const SocketCalls kSystemSocketCalls{Resolve, Connect, Send, Push, Receive, Close};

}  // namespace os
