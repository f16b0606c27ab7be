// TLS over OpenSSL 3. The session's records pass through memory buffers, and this file moves them
// to and from the socket with the socket calls, so the fault seam and the caller's patience hold
// for every wait. The certificate is checked by OpenSSL against the default trust store (its
// default paths, or the files SSL_CERT_FILE and SSL_CERT_DIR name) or the certificates given; the
// first fault the check meets is kept to be told in a user's words.
#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "net/tls_records.h"
#include "net/tls_words.h"

namespace tls_posix {
namespace {

// What the certificate check met first.
struct CheckFault {
    int Error = X509_V_OK;
    std::string Issuer;              // of the certificate that could not be traced to a trusted one
    std::string Time;                // the end (or the start) of the certificate's time
    std::vector<std::string> Names;  // the names the server's own certificate holds
};

struct SslFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

std::string Detail() {
    const unsigned long error = ERR_peek_last_error();
    if (error == 0) return {};
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : ERR_error_string(error, nullptr);
}

std::string NameText(X509_NAME* name) {
    if (name == nullptr) return "an unknown issuer";
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
        unsigned char* text = nullptr;
        const int length = ASN1_STRING_to_UTF8(&text, value);
        if (length >= 0) {
            std::string result(reinterpret_cast<char*>(text), static_cast<size_t>(length));
            OPENSSL_free(text);
            return result;
        }
    }
    char line[512];
    X509_NAME_oneline(name, line, sizeof line);
    return line;
}

std::string TimeText(const ASN1_TIME* time) {
    tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "an unknown time";
    return tls_words::UtcText(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                              parts.tm_min);
}

std::string AddressText(const ASN1_OCTET_STRING* address) {
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    const int length = ASN1_STRING_length(address);
    char text[64];
    if (length == 4) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    std::string result;
    for (int i = 0; i + 1 < length; i += 2) {
        std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":", bytes[i] << 8 | bytes[i + 1]);
        result += text;
    }
    return result;
}

// The names a certificate is for: its alternative names, else its common name.
std::vector<std::string> NamesOf(X509* certificate) {
    std::vector<std::string> names;
    if (certificate == nullptr) return names;
    auto* general =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; general != nullptr && i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* one = sk_GENERAL_NAME_value(general, i);
        if (one->type == GEN_DNS) {
            const ASN1_STRING* dns = one->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<size_t>(ASN1_STRING_length(dns)));
        } else if (one->type == GEN_IPADD) {
            names.push_back(AddressText(one->d.iPAddress));
        }
    }
    GENERAL_NAMES_free(general);
    if (names.empty()) {
        X509_NAME* subject = X509_get_subject_name(certificate);
        if (subject != nullptr && X509_NAME_get_index_by_NID(subject, NID_commonName, -1) >= 0)
            names.push_back(NameText(subject));
    }
    return names;
}

int SessionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Keeps the first fault of the check; OpenSSL's own outcome stands.
int NoteFault(int ok, X509_STORE_CTX* store) {
    if (ok == 1) return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* fault = ssl != nullptr ? static_cast<CheckFault*>(SSL_get_ex_data(ssl, SessionIndex())) : nullptr;
    if (fault == nullptr || fault->Error != X509_V_OK) return ok;
    fault->Error = X509_STORE_CTX_get_error(store);
    X509* current = X509_STORE_CTX_get_current_cert(store);
    if (current != nullptr) {
        fault->Issuer = NameText(X509_get_issuer_name(current));
        fault->Time = TimeText(fault->Error == X509_V_ERR_CERT_NOT_YET_VALID ? X509_get0_notBefore(current)
                                                                             : X509_get0_notAfter(current));
    }
    fault->Names = NamesOf(X509_STORE_CTX_get0_cert(store));
    return ok;
}

// One context per kind of trust, made once and shared by every session that uses it.
SSL_CTX* ContextFor(const os::TlsTrust& trust) {
    static std::mutex lock;
    static std::map<std::pair<bool, std::string>, std::unique_ptr<SSL_CTX, SslFree>> contexts;
    const std::lock_guard<std::mutex> held(lock);
    auto& slot = contexts[{trust.Verify, trust.Pem}];
    if (slot) return slot.get();
    std::unique_ptr<SSL_CTX, SslFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) throw ETlsError(tls_words::WithDetail("TLS cannot be set up", "OpenSSL", Detail()));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // A server that closes without ending the session first ends the stream all the same: the
    // answer's framing says whether it came whole.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (trust.Verify) {
        if (trust.Pem.empty()) {
            SSL_CTX_set_default_verify_paths(context.get());
        } else {
            X509_STORE* store = SSL_CTX_get_cert_store(context.get());
            BIO* text = BIO_new_mem_buf(trust.Pem.data(), static_cast<int>(trust.Pem.size()));
            int taken = 0;
            for (X509* one; (one = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) != nullptr;) {
                taken += X509_STORE_add_cert(store, one) == 1 ? 1 : 0;
                X509_free(one);
            }
            BIO_free(text);
            ERR_clear_error();
            if (taken == 0)
                throw ETlsError(tls_words::WithDetail(tls_words::BadTrust(trust.PemSource), "OpenSSL",
                                                      "no certificate in PEM form was found"));
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, NoteFault);
    } else {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    }
    slot = std::move(context);
    return slot.get();
}

// A wait that is never made: for the goodbye, which is sent only if the socket takes it at once.
class NoWait final : public os::PatienceSource, os::SocketPatience {
public:
    os::SocketPatience& Fresh() override { return *this; }
    int Stretch() override { return 0; }
    void Pause() override {}
};

}  // namespace
}  // namespace tls_posix

namespace os {

using tls_posix::Detail;

struct TlsSession {
    SocketHandle Socket = kNoSocket;
    std::string Name;
    SSL* Ssl = nullptr;
    BIO* Incoming = nullptr;  // records received, for OpenSSL to read (owned by Ssl)
    BIO* Outgoing = nullptr;  // records OpenSSL made, to be sent (owned by Ssl)
    std::string Held;         // bytes of sends with more, not yet made into a record
    tls_posix::CheckFault Fault;
    tls_words::ServerBytes Seen;  // the server's bytes, all told, and its first ones
    bool Ended = false;           // the server ended the session or closed, or the session failed

    ~TlsSession() { SSL_free(Ssl); }
};

namespace {

// Sends every record OpenSSL has made.
int SendRecords(TlsSession& session, PatienceSource& patience) {
    char chunk[64 * 1024];
    for (;;) {
        const int count = BIO_read(session.Outgoing, chunk, sizeof chunk);
        if (count <= 0) return 0;
        for (size_t done = 0; done < static_cast<size_t>(count);) {
            size_t sent = 0;
            if (const int error = SocketSend(session.Socket, chunk + done, static_cast<size_t>(count) - done,
                                             false, patience.Fresh(), sent))
                return error;
            done += sent;
        }
    }
}

// Receives what the server sent next into OpenSSL's input; closed when it has closed.
int ReceiveRecords(TlsSession& session, PatienceSource& patience, bool& closed) {
    unsigned char chunk[32 * 1024];
    size_t got = 0;
    if (const int error = SocketReceive(session.Socket, chunk, sizeof chunk, patience.Fresh(), got))
        return error;
    closed = got == 0;
    session.Seen.Saw(chunk, got);
    if (got > 0) BIO_write(session.Incoming, chunk, static_cast<int>(got));
    return 0;
}

// Why the handshake failed, in a user's words.
[[noreturn]] void FailHandshake(const TlsSession& session) {
    using namespace tls_words;
    const tls_posix::CheckFault& fault = session.Fault;
    const std::string& name = session.Name;
    if (fault.Error != X509_V_OK) {
        std::string words;
        switch (fault.Error) {
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_CERT_UNTRUSTED: words = Untrusted(name, fault.Issuer); break;
            case X509_V_ERR_CERT_HAS_EXPIRED: words = Expired(name, fault.Time); break;
            case X509_V_ERR_CERT_NOT_YET_VALID: words = NotYetValid(name, fault.Time); break;
            case X509_V_ERR_HOSTNAME_MISMATCH:
            case X509_V_ERR_IP_ADDRESS_MISMATCH: words = OtherName(name, fault.Names); break;
            default: words = Refused(name); break;
        }
        throw ETlsError(WithDetail(words, "OpenSSL", X509_verify_cert_error_string(fault.Error)));
    }
    if (session.Seen.LookLikePlainHttp()) throw ETlsError(WithDetail(PlainHttp(name), "OpenSSL", Detail()));
    throw ETlsError(WithDetail(HandshakeFailed(name), "OpenSSL", Detail()));
}

int Handshake(TlsSession& session, PatienceSource& patience) {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(session.Ssl);
        const int status = SSL_get_error(session.Ssl, result);
        if (result == 1 || status == SSL_ERROR_WANT_READ) {
            if (const int error = SendRecords(session, patience)) return error;
        }
        if (result == 1) return 0;
        if (status != SSL_ERROR_WANT_READ) {
            // The alert that tells the server why goes if it can; the failure is told either way.
            tls_posix::NoWait now;
            SendRecords(session, now);
            FailHandshake(session);
        }
        bool closed = false;
        if (const int error = ReceiveRecords(session, patience, closed)) return error;
        if (closed) throw ETlsError(session.Seen.ClosedMessage(session.Name, "OpenSSL"));
    }
}

}  // namespace

int TlsConnect(SocketHandle socket, const std::string& serverName, const TlsTrust& trust,
               PatienceSource& patience, TlsSession*& session) {
    session = nullptr;
    auto made = std::make_unique<TlsSession>();
    made->Socket = socket;
    made->Name = serverName;
    made->Ssl = SSL_new(tls_posix::ContextFor(trust));
    made->Incoming = BIO_new(BIO_s_mem());
    made->Outgoing = BIO_new(BIO_s_mem());
    if (made->Ssl == nullptr || made->Incoming == nullptr || made->Outgoing == nullptr) {
        BIO_free(made->Incoming);
        BIO_free(made->Outgoing);
        throw ETlsError(tls_words::WithDetail(tls_words::HandshakeFailed(serverName), "OpenSSL", Detail()));
    }
    SSL_set_bio(made->Ssl, made->Incoming, made->Outgoing);
    SSL_set_ex_data(made->Ssl, tls_posix::SessionIndex(), &made->Fault);
    if (trust.Verify) {
        X509_VERIFY_PARAM* check = SSL_get0_param(made->Ssl);
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const bool address = tls_words::IsIpAddress(serverName);
        const int named = address ? X509_VERIFY_PARAM_set1_ip_asc(check, serverName.c_str())
                                  : X509_VERIFY_PARAM_set1_host(check, serverName.c_str(), serverName.size());
        if (named != 1)
            throw ETlsError(tls_words::WithDetail(tls_words::OtherName(serverName, {}), "OpenSSL",
                                                  "the name cannot be checked against a certificate"));
    }
    if (!tls_words::IsIpAddress(serverName)) SSL_set_tlsext_host_name(made->Ssl, serverName.c_str());
    if (const int error = Handshake(*made, patience)) return error;
    session = made.release();
    return 0;
}

std::string& tls_records::Held(TlsSession& session) { return session.Held; }

int tls_records::Send(TlsSession& session, const void* data, size_t count, PatienceSource& patience) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        // A memory buffer takes every byte of a write: records are made for all of it at once.
        const int piece = static_cast<int>(std::min<size_t>(count, INT_MAX / 2));
        ERR_clear_error();
        if (SSL_write(session.Ssl, bytes, piece) != piece) {
            session.Ended = true;
            throw ETlsError(
                tls_words::WithDetail(tls_words::SessionFailed(session.Name), "OpenSSL", Detail()));
        }
        if (const int error = SendRecords(session, patience)) return error;
        bytes += piece;
        count -= static_cast<size_t>(piece);
    }
    return 0;
}

int TlsReceive(TlsSession* session, void* data, size_t count, PatienceSource& patience, size_t& got) {
    got = 0;
    while (!session->Ended && count > 0) {
        ERR_clear_error();
        const int result = SSL_read(session->Ssl, data, static_cast<int>(std::min<size_t>(count, INT_MAX)));
        const int status = SSL_get_error(session->Ssl, result);
        // A key update or the like may want an answer of its own.
        if (BIO_ctrl_pending(session->Outgoing) > 0) {
            if (const int error = SendRecords(*session, patience)) return error;
        }
        if (result > 0) {
            got = static_cast<size_t>(result);
            return 0;
        }
        if (status == SSL_ERROR_ZERO_RETURN) {
            session->Ended = true;
        } else if (status == SSL_ERROR_WANT_READ) {
            bool closed = false;
            if (const int error = ReceiveRecords(*session, patience, closed)) return error;
            session->Ended = closed;
        } else {
            session->Ended = true;
            throw ETlsError(
                tls_words::WithDetail(tls_words::SessionFailed(session->Name), "OpenSSL", Detail()));
        }
    }
    return 0;
}

void TlsClose(TlsSession* session) {
    if (session == nullptr) return;
    const std::unique_ptr<TlsSession> owned(session);
    if (!session->Ended) {
        ERR_clear_error();
        SSL_shutdown(session->Ssl);
        tls_posix::NoWait now;
        SendRecords(*session, now);
    }
    ERR_clear_error();
}

}  // namespace os
