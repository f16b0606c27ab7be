// TCP sockets over POSIX, with errors given their Windows Sockets numbers.
#include "net/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// connect() that is not cut short by a signal: an interrupted connect goes on in the background,
// so it is waited for and its outcome read. Returns 0 or the errno value.
int ConnectWaiting(int fd, const sockaddr* address, socklen_t length) {
    if (connect(fd, address, length) == 0) return 0;
    if (errno != EINTR) return errno;
    for (;;) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = poll(&wait, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
        return error;
    }
}

struct AddrInfoFree {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

void SendWithFlags(SocketHandle socket, const void* data, size_t count, int flags) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t sent = send(static_cast<int>(socket), bytes, count, MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            throw ESocketError(WsaFromErrno(errno));
        }
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
}

}  // namespace

SocketHandle SocketConnect(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // The port goes as a number of its own: any integer the field converts to reaches the system.
    const std::string service = std::to_string(port & 0xFFFF);
    if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found))
        throw ESocketError(WsaFromResolver(error));
    const std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);
    int lastError = ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                              address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        const int result = ConnectWaiting(fd, address->ai_addr, address->ai_addrlen);
        if (result == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        lastError = result;
        close(fd);
    }
    throw ESocketError(WsaFromErrno(lastError));
}

void SocketSendAll(SocketHandle socket, const void* data, size_t count) { SendWithFlags(socket, data, count, 0); }

// MSG_MORE holds the bytes back, as a cork would, until a send without it or a push.
void SocketSendMore(SocketHandle socket, const void* data, size_t count) {
    SendWithFlags(socket, data, count, MSG_MORE);
}

// Turning Nagle's algorithm off, which it already is, sends what is held at once.
void SocketPush(SocketHandle socket) {
    const int on = 1;
    if (setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        throw ESocketError(WsaFromErrno(errno));
}

size_t SocketReceive(SocketHandle socket, void* data, size_t count) {
    for (;;) {
        const ssize_t got = recv(static_cast<int>(socket), data, count, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw ESocketError(WsaFromErrno(errno));
    }
}

void SocketClose(SocketHandle socket) { close(static_cast<int>(socket)); }

}  // namespace os
