// The socket calls' table over POSIX: non-blocking sockets, poll for the waits, and errors given
// their Windows Sockets numbers.
#include "net/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "net/socket_error.h"

namespace os {
namespace {

int WsaFromErrno(int error) {
    switch (error) {
        case EINTR: return kWsaInterrupted;
        case EACCES:
        case EPERM: return kWsaAccessDenied;
        case EINVAL: return kWsaInvalidArgument;
        case EMFILE:
        case ENFILE: return kWsaTooManySockets;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS: return kWsaWouldBlock;
        case EADDRINUSE: return kWsaAddressInUse;
        case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
        case ENETDOWN: return kWsaNetworkDown;
        case ENETUNREACH: return kWsaNetworkUnreachable;
        case ECONNABORTED: return kWsaConnectionAborted;
        case ECONNRESET:
        case EPIPE: return kWsaConnectionReset;
        case ENOBUFS:
        case ENOMEM: return kWsaNoBufferSpace;
        case ENOTCONN: return kWsaNotConnected;
        case ETIMEDOUT: return kWsaTimedOut;
        case ECONNREFUSED: return kWsaConnectionRefused;
        case EHOSTDOWN: return kWsaHostDown;
        case EHOSTUNREACH: return kWsaHostUnreachable;
        default: return 10000 + error;
    }
}

int WsaFromResolver(int error) {
    switch (error) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return kWsaHostNotFound;
        case EAI_AGAIN: return kWsaTryAgain;
        case EAI_FAIL: return kWsaNoRecovery;
        case EAI_SERVICE: return kWsaInvalidArgument;
        case EAI_SYSTEM: return WsaFromErrno(errno);
        default: return kWsaNoData;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

int AsFd(SocketHandle socket) { return static_cast<int>(socket); }

int Resolve(const std::string& host, int port, std::vector<SocketAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The port goes as a number of its own: any integer the field converts to reaches the system.
    const std::string service = std::to_string(port & 0xFFFF);
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        return WsaFromResolver(error);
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
    const int fd = ::socket(address.Family, address.Type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.Protocol);
    if (fd < 0) return WsaFromErrno(errno);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<const sockaddr*>(address.Bytes),
                static_cast<socklen_t>(address.Length)) == 0) {
        socket = fd;
        return 0;
    }
    const int error = errno;
    // An interrupted connect goes on in the background, as one that is under way does.
    if (error == EINPROGRESS || error == EINTR) {
        socket = fd;
        // On loopback the handshake is over by now: a peer's address says so for less than a
        // wait for the socket to become writable would cost.
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? 0 : kWsaWouldBlock;
    }
    close(fd);
    return WsaFromErrno(error);
}

int ConnectResult(SocketHandle socket) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(AsFd(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return WsaFromErrno(errno);
    return error == 0 ? 0 : WsaFromErrno(error);
}

int Wait(SocketHandle socket, SocketReady what, int milliseconds, bool& ready) {
    pollfd wait{AsFd(socket), static_cast<short>(what == SocketReady::Readable ? POLLIN : POLLOUT), 0};
    const int result = poll(&wait, 1, milliseconds);
    if (result < 0) return errno == EINTR ? 0 : WsaFromErrno(errno);  // a signal ends the wait early
    ready = result > 0;
    return 0;
}

int Send(SocketHandle socket, const void* data, size_t count, bool more, size_t& sent) {
    // MSG_MORE holds the bytes back, as a cork would, until a send without it or a push.
    const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    for (;;) {
        const ssize_t n = send(AsFd(socket), data, count, flags);
        if (n >= 0) {
            sent = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return WsaFromErrno(errno);
    }
}

// Turning Nagle's algorithm off, which it already is, sends what is held at once.
int Push(SocketHandle socket) {
    const int on = 1;
    return setsockopt(AsFd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : WsaFromErrno(errno);
}

int Receive(SocketHandle socket, void* data, size_t count, size_t& got) {
    for (;;) {
        const ssize_t n = recv(AsFd(socket), data, count, 0);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR) return WsaFromErrno(errno);
    }
}

int Close(SocketHandle socket) { return close(AsFd(socket)) == 0 ? 0 : WsaFromErrno(errno); }

}  // namespace

const SocketCalls kSystemSocketCalls{Resolve, Connect, ConnectResult, Wait, Send, Push, Receive, Close};

}  // namespace os
