// One byte stream to a server, for the window's client and the engine's connections alike: a TCP
// connection to the first of the host's addresses that takes it, a TLS session over it when asked,
// and the patience of every wait (a limit on the whole connect, a limit on each silence, short
// stretches between which the caller may paint or stop the wait).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "net/socket.h"
#include "net/socket_error.h"
#include "net/tls.h"
#include "net/wait_budget.h"

namespace net {

// How a stream waits on the network.
struct StreamWaits {
    // The longest a connect may wait, over every address the host name gave (the name's lookup is
    // not counted), in milliseconds; 0: as long as the system lets it.
    int ConnectTimeoutMs = 0;
    // The longest each wait for the peer's next bytes, or for room to send, may last, the TLS
    // handshake's waits included; 0: without limit. It bounds silence, not a transfer.
    int SilenceTimeoutMs = 0;
    // The longest stretch of a wait between two calls of OnWait and two looks at Stop; -1: none.
    int StretchMs = -1;
    // Called between two stretches while a wait lasts (never when a call can go on at once).
    std::function<void()> OnWait;
    // Once true, a wait ends at once, failing with the time-out (the caller knows why: Stopped()).
    const std::atomic<bool>* Stop = nullptr;
};

class ByteStream {
public:
    ByteStream() = default;
    explicit ByteStream(StreamWaits waits) : waits_(std::move(waits)) {}
    ~ByteStream() { Close(); }
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // How the waits of the next connection go; for a stream that is not open.
    void SetWaits(StreamWaits waits) { waits_ = std::move(waits); }
    // Resolves host and connects to its addresses in the resolver's order until one takes the
    // connection. Fails with ESocketError (11001: the name does not resolve; 10060: the connect's
    // limit was reached); no connection is left open then.
    void Connect(const std::string& host, int port);
    // Runs the TLS handshake over the connection for serverName, whose certificate trust must take.
    // Fails with ESocketError (10060: the server was silent for the silence limit) or ETlsError, and
    // closes the connection.
    void StartTls(const std::string& serverName, const os::TlsTrust& trust);
    bool IsOpen() const { return socket_ != os::kNoSocket; }
    // Sends every byte. With more, the bytes may be held back to leave together with what is sent
    // after them, until a send without more, a Push or a Receive. Fails with ESocketError or
    // ETlsError.
    void Send(const void* data, size_t count, bool more = false);
    // Sends at once what sends with more held back.
    void Push();
    // Receives up to count bytes; 0 when the peer has closed its side. What sends held back leaves
    // first: the peer can only answer what it has been sent. With also, that budget bounds the wait
    // as well (one shared by several receives: the whole of an answer's head). Fails as Send does.
    size_t Receive(void* data, size_t count, WaitBudget* also = nullptr);
    // Ends the TLS session and closes the connection; nothing when none is open.
    void Close();
    // Stop has turned true: a wait that failed with the time-out was ended for it.
    bool Stopped() const { return waits_.Stop != nullptr && waits_.Stop->load(); }

private:
    StreamWaits waits_;
    os::SocketHandle socket_ = os::kNoSocket;
    os::TlsSession* tls_ = nullptr;  // over socket_, once StartTls succeeded
    bool held_ = false;              // sends with more left bytes to push
};

}  // namespace net
