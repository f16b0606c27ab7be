// The socket calls' table over POSIX, with errors given their Windows Sockets numbers. A connect is
// made non-blocking and waited for with poll. The connected socket blocks: a receive waits inside
// recv for at most a stretch (SO_RCVTIMEO, set when the stretch changes), which costs no call
// beyond the receive's own when the answer comes within it, as it nearly always does; a send is
// tried without waiting and waited for with poll in the rare case that there is no room.
#include "net/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

// The receive limit (SO_RCVTIMEO) each socket has now, by descriptor, so that it is set only when
// it changes: setting it costs a system call per receive, as much as the receive itself, and a
// receive nearly always asks for the same stretch as the one before. 0 is not known (a new or
// closed descriptor; a stretch of 0 never reaches the socket); a descriptor past the table has
// its limit set for every receive.
constexpr int kKnownDescriptors = 4096;
std::atomic<int> receiveLimits[kKnownDescriptors];

void ForgetReceiveLimit(int fd) {
    if (fd >= 0 && fd < kKnownDescriptors) receiveLimits[fd].store(0, std::memory_order_relaxed);
}

// Sets the socket's receive limit to stretch milliseconds (-1: without limit) unless it has it.
int SetReceiveLimit(int fd, int stretch) {
    const bool known = fd >= 0 && fd < kKnownDescriptors;
    if (known && receiveLimits[fd].load(std::memory_order_relaxed) == stretch) return 0;
    // A wait of zero is one without limit.
    timeval wait{stretch > 0 ? stretch / 1000 : 0, stretch > 0 ? (stretch % 1000) * 1000 : 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        ForgetReceiveLimit(fd);
        return WsaFromErrno(errno);
    }
    if (known) receiveLimits[fd].store(stretch, std::memory_order_relaxed);
    return 0;
}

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
    ForgetReceiveLimit(fd);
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

// What was received is acknowledged at once, not after the delayed-acknowledgement timer (40 ms):
// a server that holds the end of an answer until the bytes before it are acknowledged (nginx with
// sendfile and tcp_nopush, as Debian configures it, sending an answer of several ranges) would
// otherwise wait that long for every answer. Linux drops the setting again by itself, so it is
// made before every receive; a system without it acknowledges as it always does.
void AcknowledgeAtOnce([[maybe_unused]] int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

int Receive(SocketHandle socket, void* data, size_t count, SocketPatience& patience, size_t& got) {
    for (;;) {
        const int stretch = patience.Stretch();
        if (stretch == 0) return kWsaTimedOut;
        if (const int failure = SetReceiveLimit(AsFd(socket), stretch)) return failure;
        AcknowledgeAtOnce(AsFd(socket));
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

int Close(SocketHandle socket) {
    ForgetReceiveLimit(AsFd(socket));
    return close(AsFd(socket)) == 0 ? 0 : WsaFromErrno(errno);
}

}  // namespace

const SocketCalls kSystemSocketCalls{Resolve, Connect, Send, Push, Receive, Close};

}  // namespace os
