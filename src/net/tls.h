// TLS over a connected socket of net/socket.h: the client's side of a session, with the server's
// certificate checked against the system's trust store (or certificates given instead) and the
// server's name. The session moves its bytes through the socket calls, so their fault seam and
// their waits (SocketPatience) apply to TLS as they do to plain TCP. One implementation per
// platform: OpenSSL (posix/), SChannel (win32/).
#pragma once

#include <cstddef>
#include <string>

#include "net/socket.h"
#include "rtl/exception.h"

// A TLS failure: the handshake, the server's certificate, a record that cannot be read. The message
// says what is wrong in a user's words, then on a second line the TLS library's own words for it.
class ETlsError : public Exception {
    using Exception::Exception;
};

namespace os {

// Which certificates a session takes.
struct TlsTrust {
    bool Verify = true;  // false: any certificate is taken unchecked, for any name
    // Certificates in PEM form trusted instead of the system's store; empty: the system's store.
    std::string Pem;
    std::string PemSource;  // where Pem came from, for messages: a file's name

    bool operator==(const TlsTrust&) const = default;
};

struct TlsSession;

// Hands out the patience of each socket call a TLS call makes: a fresh one each time, so that a
// limit on silence starts again whenever bytes have moved, as it does for the socket calls
// themselves (one TLS record may take several of them).
class PatienceSource {
public:
    virtual SocketPatience& Fresh() = 0;

protected:
    ~PatienceSource() = default;
};

// Runs the client's handshake over socket (connected, and still the caller's to close). serverName
// is sent (SNI, unless it is an IP address) and the certificate must hold it. Every socket call
// waits as a patience fresh from the source lets it. Returns 0 and
// sets session, or a Windows Sockets number (a time-out is 10060) and leaves it null; throws
// ETlsError when the server does not speak TLS, closes during the handshake or its certificate is
// not taken.
int TlsConnect(SocketHandle socket, const std::string& serverName, const TlsTrust& trust,
               PatienceSource& patience, TlsSession*& session);
// Sends every byte. With more, the bytes may be held back to leave in one record with what is sent
// after them, until a send without more or a push.
int TlsSend(TlsSession* session, const void* data, size_t count, bool more, PatienceSource& patience);
// Sends whatever sends with more have held back.
int TlsPush(TlsSession* session, PatienceSource& patience);
// Receives up to count bytes; got receives 0 when the server has ended the session or closed the
// connection. Throws ETlsError for a record that cannot be read.
int TlsReceive(TlsSession* session, void* data, size_t count, PatienceSource& patience, size_t& got);
// Ends the session (telling the server so when that costs no wait) and frees it; the socket stays
// open. Null is nothing to close.
void TlsClose(TlsSession* session);

}  // namespace os
