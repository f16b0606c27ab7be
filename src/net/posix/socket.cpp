// The socket calls' table over POSIX, with errors given their Windows Sockets numbers. A connect is
// made non-blocking and waited for with poll. The connected socket blocks: a receive waits inside
// recv for at most a stretch (SO_RCVTIMEO), which costs no call beyond the receive's own when the
// answer comes within it, as it nearly always does; a send is tried without waiting and waited for
// with poll in the rare case that there is no room.
#include "net/socket.h"

#include <fcntl.h>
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
    AppendAddresses(found, addresses);
    return 0;
}

// Waits until fd is ready for events, in the stretches patience allows: 0, or the time-out.
int WaitReady(int fd, short events, SocketPatience& patience) {
    for (;;) {
        const int stretch = patience.Stretch();
        if (stretch == 0) return kWsaTimedOut;
        pollfd wait{fd, events, 0};
        const int ready = poll(&wait, 1, stretch);
        // A failed or closed connection counts as ready: the call that follows reports it.
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return WsaFromErrno(errno);
        patience.Pause();
    }
}

// The outcome of a connect that goes on in the background.
int PendingConnect(int fd, SocketPatience& patience) {
    // On loopback the handshake is over by now: the peer's address says so for less than a wait.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return 0;
    if (const int failure = WaitReady(fd, POLLOUT, patience)) return failure;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    return error == 0 ? 0 : WsaFromErrno(error);
}

int Connect(const SocketAddress& address, SocketPatience& patience, SocketHandle& socket) {
    const int fd = ::socket(address.Family, address.Type | SOCK_CLOEXEC | SOCK_NONBLOCK, address.Protocol);
    if (fd < 0) return WsaFromErrno(errno);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    int result = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(address.Bytes),
                static_cast<socklen_t>(address.Length)) != 0) {
        // An interrupted connect goes on in the background, as one that is under way does.
        result = errno == EINPROGRESS || errno == EINTR ? PendingConnect(fd, patience) : WsaFromErrno(errno);
    }
    // The socket blocks from now on (its only status flag was O_NONBLOCK).
    if (result == 0 && fcntl(fd, F_SETFL, 0) != 0) result = WsaFromErrno(errno);
    if (result != 0) {
        close(fd);
        return result;
    }
    socket = fd;
    return 0;
}

int Send(SocketHandle socket, const void* data, size_t count, bool more, SocketPatience& patience,
         size_t& sent) {
    // MSG_MORE holds the bytes back, as a cork would, until a send without it or a push.
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0);
    for (;;) {
        const ssize_t n = send(AsFd(socket), data, count, flags);
        if (n >= 0) {
            sent = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const int failure = WaitReady(AsFd(socket), POLLOUT, patience)) return failure;
        } else if (errno != EINTR) {
            return WsaFromErrno(errno);
        }
    }
}

// Turning Nagle's algorithm off, which it already is, sends what is held at once.
int Push(SocketHandle socket) {
    const int on = 1;
    return setsockopt(AsFd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : WsaFromErrno(errno);
}

int Receive(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got) {
    for (;;) {
        const int stretch = patience.Stretch();
        if (stretch == 0) return kWsaTimedOut;
        // A wait of zero is one without limit.
        timeval wait{stretch > 0 ? stretch / 1000 : 0, stretch > 0 ? (stretch % 1000) * 1000 : 0};
        if (setsockopt(AsFd(socket), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
            return WsaFromErrno(errno);
        const ssize_t n = recv(AsFd(socket), data, count, 0);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            patience.Pause();
        } else if (errno != EINTR) {
            return WsaFromErrno(errno);
        }
    }
}

int Close(SocketHandle socket) { return close(AsFd(socket)) == 0 ? 0 : WsaFromErrno(errno); }

}  // namespace

const SocketCalls kSystemSocketCalls{Resolve, Connect, Send, Push, Receive, Close};

}  // namespace os
