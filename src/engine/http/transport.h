// The byte stream under an HTTP connection: a TCP connection, with a TLS session over it for an
// https endpoint. HttpConnection knows only this contract, so a test's transport replaces it unseen.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/http/endpoint.h"
#include "net/tls.h"
#include "net/wait_budget.h"
#include "rtl/exception.h"

namespace engine {
// How a client talks to servers.
struct ClientSettings {
    int ConnectTimeoutMs = 30000;  // the longest a connect may take; 0: as long as the system lets it
    int SilenceTimeoutMs = 30000;  // the longest wait for the next byte or for room to send; 0: none
    bool KeepAlive = true;         // false: every request on a connection of its own
    std::string UserAgent;         // empty: "tessaly-cli/VERSION"
    bool AskDigests = false;       // every request asks for the file's digests (digest_header.h)
    os::TlsTrust Tls;              // the certificates an https endpoint's server may show
    // When set and true, a wait on the network ends at once with a failure: the job is stopping.
    const std::atomic<bool>* Cancelled = nullptr;
};

// A wait on the network was ended because the job no longer wants its answer.
class ECancelled : public Exception {
public:
    ECancelled() : Exception("the job stopped") {}
};

// The server took the connection, then went silent in the TLS handshake for the silence limit.
class EHandshakeSilent : public Exception {
public:
    EHandshakeSilent() : Exception("the server sent nothing during the TLS handshake") {}
};

// The proxy did not open the tunnel to the server that a TLS connection through it needs: it
// refused, or answered CONNECT with what is no answer. The message says what it sent.
class EProxyRefused : public Exception {
    using Exception::Exception;
};

// One open byte stream to an endpoint. Failures are ESocketError (a time-out is the Windows
// Sockets time-out, 10060), ETlsError for a TLS session that fails, or ECancelled when
// ClientSettings::Cancelled turned true during a wait; a transport that failed is not used again.
class Transport {
public:
    virtual ~Transport() = default;
    // Sends every byte.
    virtual void Send(const void* data, size_t count) = 0;
    // Receives up to count bytes; 0 when the peer has closed its side. With also, that budget bounds
    // the wait too (one shared by several receives: the whole of an answer's head); when it is spent
    // the receive fails with the time-out.
    virtual size_t Receive(void* data, size_t count, WaitBudget* also) = 0;
};

// Opens a transport to an endpoint (through its proxy's tunnel for TLS); fails with ESocketError
// for the connect, EProxyRefused for the tunnel, ETlsError for the TLS handshake (the server's
// certificate not taken, a server that does not speak TLS), or EHandshakeSilent.
using TransportFactory = std::function<std::unique_ptr<Transport>(const Endpoint&, const ClientSettings&)>;

// The TCP transport through the net layer's sockets, with TLS over it when the endpoint says so:
// the endpoint's ServerName is sent and checked against the certificate, as settings.Tls trusts.
// Through a proxy, TLS goes over the tunnel CONNECT opens.
std::unique_ptr<Transport> ConnectTransport(const Endpoint& endpoint, const ClientSettings& settings);

}  // namespace engine
