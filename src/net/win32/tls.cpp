// TLS over SChannel, Windows' own provider (secur32), with the certificate checked by this file
// through crypt32: the chain built against the system's store (or the certificates given, and only
// them), then the SSL policy for the server's name. SChannel is told not to check by itself, so the
// check and its words are the same on every Windows and under Wine. Records move through the
// socket calls, so the fault seam and the caller's patience hold for every wait.
#include "net/tls.h"

#include "net/tls_records.h"

// The order matters: each of these needs the ones before it.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <wincrypt.h>
#include <schannel.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "net/tls_words.h"
#include "rtl/win32/wide_text.h"

namespace tls_win32 {
namespace {

// The names of the statuses the check gives, which the system may have no words for.
const char* StatusName(long status) {
    switch (status) {
        case CERT_E_EXPIRED: return "CERT_E_EXPIRED";
        case CERT_E_CN_NO_MATCH: return "CERT_E_CN_NO_MATCH";
        case CERT_E_UNTRUSTEDROOT: return "CERT_E_UNTRUSTEDROOT";
        case CERT_E_CHAINING: return "CERT_E_CHAINING";
        case CERT_E_REVOKED: return "CERT_E_REVOKED";
        case CERT_E_WRONG_USAGE: return "CERT_E_WRONG_USAGE";
        case TRUST_E_CERT_SIGNATURE: return "TRUST_E_CERT_SIGNATURE";
        // An empty name, not null: StatusText tests its first character and prints it with %s in
        // either case.
        default: return "";
    }
}

// The system's words for a status, after its number.
std::string StatusText(long status) {
    char number[64];
    const char* known = StatusName(status);
    // Both formats take the same two arguments, and an unknown status has an empty name for the
    // first. A known one gives "CERT_E_EXPIRED (0x800B0101)", an unknown one the hexadecimal
    // number alone.
    std::snprintf(number, sizeof number, known[0] != 0 ? "%s (0x%08lX)" : "%s0x%08lX", known,
                  static_cast<unsigned long>(status));
    wchar_t* words = nullptr;
    // The system allocates the text itself and returns its length; 0 means it has no words for the
    // status, and then the number stands alone. The buffer is released with LocalFree once it has
    // been converted.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text = length > 0 ? Utf8FromWide(words, length) : std::string();
    if (words != nullptr) LocalFree(words);
    // System messages usually end in a full stop and a line break; both go, so that the detail
    // stays on the single line WithDetail gives it.
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? number : std::string(number) + " " + text;
}

std::string WithStatus(const std::string& words, long status) {
    return tls_words::WithDetail(words, "SChannel", StatusText(status));
}

// CheckCertificate calls this with the topmost certificate of the chain. In a chain that stops
// short, its issuer is the authority that could not be found; for a self-signed top it is the
// certificate's own name.
std::string IssuerOf(PCCERT_CONTEXT certificate) {
    wchar_t name[512] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name, 512);
    return name[0] != 0 ? Utf8FromWide(name) : "an unknown issuer";
}

// Certificate times are in UTC and FileTimeToSystemTime does not shift them to local time, so the
// parts can go to UtcText as they are.
std::string TimeText(const FILETIME& time) {
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts)) return "an unknown time";
    return tls_words::UtcText(parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute);
}

std::string AddressText(const CRYPT_DATA_BLOB& address) {
    char text[64];
    const BYTE* b = address.pbData;
    if (address.cbData == 4) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return text;
    }
    std::string result;
    // IPv6 is written as groups of two bytes in lower-case hexadecimal, without leading zeros and
    // without shortening runs of zeros: the bytes 20 01 0d b8 begin "2001:db8". HoldsAddress
    // compares these texts, so both sides must come from this function.
    for (DWORD i = 0; i + 1 < address.cbData; i += 2) {
        std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":", b[i] << 8 | b[i + 1]);
        result += text;
    }
    return result;
}

// The names a certificate is for: its alternative names, else its common name.
std::vector<std::string> NamesOf(PCCERT_CONTEXT certificate) {
    std::vector<std::string> names;
    const CERT_INFO* info = certificate->pCertInfo;
    // Gives null when the certificate has no alternative names; the list then stays empty and the
    // common name is used below.
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    CERT_ALT_NAME_INFO* alternatives = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate the result, which LocalFree gives back
    // after the loop. The names in it point into that memory, so they are converted before it is
    // freed.
    if (extension != nullptr && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                                                    extension->Value.pbData, extension->Value.cbData,
                                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &alternatives, &size)) {
        for (DWORD i = 0; i < alternatives->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = alternatives->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
                names.push_back(Utf8FromWide(entry.pwszDNSName));
            else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
                names.push_back(AddressText(entry.IPAddress));
        }
        LocalFree(alternatives);
    }
    // Entries other than DNS names and IP addresses were passed over, so a certificate whose
    // alternative names are all e-mail addresses also comes here.
    if (names.empty()) {
        wchar_t name[512] = {};
        CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name,
                           512);
        if (name[0] != 0) names.push_back(Utf8FromWide(name));
    }
    return names;
}

struct StoreClose {
    // With flag 0, a store closed while certificates from it are still in use keeps its memory
    // until the last of them is freed, so the order in which the owners go does not matter.
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};

// The certificates of a PEM text, in a store of their own; none when it holds none.
Store PemStore(const std::string& pem) {
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return store;
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    int taken = 0;
    // Walks the text block by block. Text between blocks is skipped, and a block that cannot be
    // decoded or added is passed over without ending the walk; a BEGIN line without an END line
    // ends it.
    for (size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
        const size_t end = pem.find(kEnd, at);
        if (end == std::string::npos) break;
        // sizeof kEnd counts the closing zero of the literal, hence the 1 taken off: the block
        // runs from its BEGIN line through the last dash of its END line.
        const std::string block = pem.substr(at, end + sizeof kEnd - 1 - at);
        // Moved before anything can fail, since each continue below goes straight to the next
        // search from this position; left at the BEGIN line, the loop would find the same block
        // for ever.
        at = end;
        DWORD size = 0;
        // The first call only asks for the size of the decoded bytes; the second, below, fills a
        // buffer of that size.
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++taken;
    }
    // A null store is how the caller learns that no certificate was found; CheckCertificate turns
    // it into a BadTrust error instead of building a chain with an empty store.
    if (taken == 0) store.reset();
    return store;
}

// The first certificate of the chain whose time is over or not begun, and which of the two.
int TimeFault(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT& which) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        PCCERT_CONTEXT one = simple->rgpElement[i]->pCertContext;
        // Null stands for the present time. The result is -1 before the certificate's time begins,
        // 1 after it is over and 0 within it; CheckCertificate picks its message by that sign.
        const LONG when = CertVerifyTimeValidity(nullptr, one->pCertInfo);
        if (when != 0) {
            which = one;
            return when;
        }
    }
    // When no element is out of its time at this second look, the server's own certificate, which
    // is the first element, is named as expired. The caller reads through which, so it must not
    // stay null.
    which = simple->rgpElement[0]->pCertContext;
    return 1;
}

// WinINet's flags that the SSL policy takes: the root and the times are this file's to judge.
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreDateInvalid = 0x00002000;

// Whether the certificate holds the IP address name (the SSL policy matches host names only).
bool HoldsAddress(PCCERT_CONTEXT certificate, const std::string& name) {
    const std::vector<std::string> held = NamesOf(certificate);
    unsigned char wanted[16] = {};
    const int family = name.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    // The text is turned into bytes first, so that different spellings of one address compare
    // equal: "2001:DB8::1" becomes "2001:db8:0:0:0:0:0:1" before the search. A name that does not
    // parse as an address is held by no certificate.
    if (InetPtonW(family, WideFromUtf8(name).c_str(), wanted) != 1) return false;
    const std::string wantedText = AddressText(CRYPT_DATA_BLOB{family == AF_INET ? 4u : 16u, wanted});
    return std::find(held.begin(), held.end(), wantedText) != held.end();
}

// The SSL policy's name check alone: 0, or its fault.
long PolicyFault(PCCERT_CHAIN_CONTEXT chain, const std::string& name) {
    // Kept in a variable of its own because the policy parameters hold only a pointer to it, which
    // must stay good until the policy call returns.
    const std::wstring wideName = WideFromUtf8(name);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // The policy reports a single fault. Setting aside the root and the times, here and in dwFlags
    // below, keeps those faults from hiding a name that does not match.
    ssl.fdwChecks = kIgnoreUnknownCa | kIgnoreDateInvalid;
    ssl.pwszServerName = const_cast<wchar_t*>(wideName.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags =
        CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // A false return means that the check itself could not run, so the system's error is passed
    // on. The result of a check that ran is in status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status))
        return static_cast<long>(GetLastError());
    return static_cast<long>(status.dwError);
}

// Checks the server's certificate as trust says; throws ETlsError with a user's words for a fault.
// The faults are told in OpenSSL's order: the trust, then the name, then the times.
void CheckCertificate(PCCERT_CONTEXT certificate, const std::string& name, const os::TlsTrust& trust) {
    using namespace tls_words;
    Store own;
    // A collection lets the chain be built from several stores at once: the certificates that came
    // with the server's own, which supply the intermediates, and any given in PEM form.
    Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) throw ETlsError(WithStatus(Refused(name), static_cast<long>(GetLastError())));
    CertAddStoreToCollection(extra.get(), certificate->hCertStore, 0, 0);
    if (!trust.Pem.empty()) {
        own = PemStore(trust.Pem);
        if (!own)
            throw ETlsError(
                WithDetail(BadTrust(trust.PemSource), "SChannel", "no certificate in PEM form was found"));
        CertAddStoreToCollection(extra.get(), own.get(), 0, 0);
    }
    // Asks for a chain that is good for server authentication; a certificate issued for other uses
    // shows up below as CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    char* serverAuth = const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    PCCERT_CHAIN_CONTEXT made = nullptr;
    // A chain with faults still counts as success here: false means that none could be built at
    // all. The faults are bits in TrustStatus, judged one after another below.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, extra.get(), &para, 0, nullptr, &made))
        throw ETlsError(WithStatus(Refused(name), static_cast<long>(GetLastError())));
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(made);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The elements run from the server's certificate at index 0 up to the last one found, which is
    // the root when the chain is complete.
    PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    DWORD faults = chain->TrustStatus.dwErrorStatus;

    // The chain must end at a trusted root: the system's, or with certificates given one of them,
    // whatever the system trusts.
    if ((faults & CERT_TRUST_IS_PARTIAL_CHAIN) != 0)
        throw ETlsError(WithStatus(Untrusted(name, IssuerOf(top)), CERT_E_CHAINING));
    if (own) {
        // Looks for the very certificate at the top of the chain among those given. A root that
        // only the system trusts is not found there and is refused.
        const std::unique_ptr<const CERT_CONTEXT, CertificateFree> found(
            CertFindCertificateInStore(own.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr));
        if (found == nullptr)
            throw ETlsError(WithStatus(Untrusted(name, IssuerOf(top)), CERT_E_UNTRUSTEDROOT));
        // The system marks a root it does not hold as untrusted. Since this root was found among
        // the given certificates, the mark is cleared, or the next check would refuse it.
        faults &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    }
    if ((faults & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0)
        throw ETlsError(WithStatus(Untrusted(name, IssuerOf(top)), CERT_E_UNTRUSTEDROOT));
    if ((faults & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) != 0)
        throw ETlsError(WithStatus(Untrusted(name, IssuerOf(top)), TRUST_E_CERT_SIGNATURE));
    if ((faults & CERT_TRUST_IS_REVOKED) != 0) throw ETlsError(WithStatus(Refused(name), CERT_E_REVOKED));
    if ((faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0)
        throw ETlsError(WithStatus(Refused(name), CERT_E_WRONG_USAGE));

    // An address is looked up among the certificate's names and gives the same mismatch status as
    // the policy, so both kinds of name share the message below.
    const long nameFault = IsIpAddress(name) ? (HoldsAddress(certificate, name) ? 0 : CERT_E_CN_NO_MATCH)
                                             : PolicyFault(chain.get(), name);
    if (nameFault == CERT_E_CN_NO_MATCH)
        throw ETlsError(WithStatus(OtherName(name, NamesOf(certificate)), nameFault));
    if ((faults & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        PCCERT_CONTEXT which = nullptr;
        // The bit speaks for the whole chain, so the certificate at fault may be an intermediate
        // or the root. TimeFault finds which one, and its dates go into the message.
        const int when = TimeFault(chain.get(), which);
        throw ETlsError(WithStatus(when < 0 ? NotYetValid(name, TimeText(which->pCertInfo->NotBefore))
                                            : Expired(name, TimeText(which->pCertInfo->NotAfter)),
                                   CERT_E_EXPIRED));
    }
    // Name faults other than a mismatch, such as a policy call that could not run, are told last,
    // after the times.
    if (nameFault != 0) throw ETlsError(WithStatus(Refused(name), nameFault));
}

// A wait that is never made: for the goodbye, which is sent only if the socket takes it at once.
class NoWait final : public os::PatienceSource, os::SocketPatience {
public:
    os::SocketPatience& Fresh() override { return *this; }
    // Transfer takes a stretch of 0 as a limit already reached: it cancels a send that did not end
    // at once, and unless that send finished all the same, the call returns 10060.
    int Stretch() override { return 0; }
    void Pause() override {}
};

// Handshake, Renegotiate and TlsClose all pass these same flags. ISC_REQ_ALLOCATE_MEMORY makes
// SChannel allocate the tokens, which is why they are given back with FreeContextBuffer, and
// ISC_REQ_MANUAL_CRED_VALIDATION leaves the certificate to CheckCertificate.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

}  // namespace
}  // namespace tls_win32

namespace os {

// Received bytes go from Incoming, still encrypted, to Plain, and from there to the caller; bytes
// to send wait in Held. The two Have flags tell the destructor which handles were really made, so
// a session can be dropped at any point of TlsConnect. The socket is not closed here.
struct TlsSession {
    SocketHandle Socket = kNoSocket;
    std::string Name;
    std::wstring WideName;
    CredHandle Credentials{};
    bool HaveCredentials = false;
    CtxtHandle Context{};
    bool HaveContext = false;
    SecPkgContext_StreamSizes Sizes{};
    std::string Incoming;  // records received, not yet taken
    std::string Plain;     // bytes taken from records, not yet handed out
    // Everything in Plain before this position has been handed out. TlsReceive decrypts the next
    // record only when it has reached the end of Plain.
    size_t PlainAt = 0;
    std::string Held;             // bytes of sends with more, not yet made into records
    tls_words::ServerBytes Seen;  // the server's bytes, all told, and its first ones
    // Set when the server ends the session or closes, and when a record fails. TlsReceive then
    // reports the end without reading on, and TlsClose sends no goodbye.
    bool Ended = false;

    ~TlsSession() {
        // The context was made from the credentials, so it goes first.
        if (HaveContext) DeleteSecurityContext(&Context);
        if (HaveCredentials) FreeCredentialsHandle(&Credentials);
    }
};

namespace {

int SendAll(TlsSession& session, const void* data, size_t count, PatienceSource& patience) {
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        size_t sent = 0;
        // One call may take only part of the bytes, so the loop goes on from where it stopped.
        // Each call gets a fresh patience, which starts the limit on silence again after every
        // part that has moved. These are finished records or tokens, so more is false.
        if (const int error = SocketSend(session.Socket, bytes, count, false, patience.Fresh(), sent))
            return error;
        bytes += sent;
        count -= sent;
    }
    return 0;
}

// Sends a token SChannel made, and gives its memory back.
int SendToken(TlsSession& session, SecBuffer& token, PatienceSource& patience) {
    int error = 0;
    if (token.pvBuffer != nullptr) {
        if (token.cbBuffer > 0) error = SendAll(session, token.pvBuffer, token.cbBuffer, patience);
        // Freed whether or not the send worked, and the pointer is cleared so that the buffer
        // cannot be freed or sent twice. A call that made no token leaves the pointer null and
        // nothing happens.
        FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
    }
    return error;
}

int ReceiveMore(TlsSession& session, PatienceSource& patience, bool& closed) {
    char chunk[32 * 1024];
    size_t got = 0;
    if (const int error = SocketReceive(session.Socket, chunk, sizeof chunk, patience.Fresh(), got))
        return error;
    // A receive of no bytes without an error means that the server has closed the connection; the
    // two calls below then add nothing.
    closed = got == 0;
    session.Seen.Saw(chunk, got);
    session.Incoming.append(chunk, got);
    return 0;
}

// Keeps what SChannel left unread of the incoming bytes (the buffer it marks as extra).
void KeepExtra(TlsSession& session, const SecBuffer* buffers, int count) {
    for (int i = 0; i < count; ++i) {
        if (buffers[i].BufferType == SECBUFFER_EXTRA) {
            // The unread bytes are the tail of Incoming, so their count is enough: with 500 bytes
            // in it and 120 extra, the first 380 are erased. The buffer's pointer is not used.
            session.Incoming.erase(0, session.Incoming.size() - buffers[i].cbBuffer);
            return;
        }
    }
    // No extra buffer means that SChannel used everything.
    session.Incoming.clear();
}

[[noreturn]] void FailHandshake(const TlsSession& session, long status) {
    using namespace tls_words;
    // A server that answers in plain HTTP makes SChannel fail on bytes that are no TLS record. The
    // first bytes kept in Seen give that away, and the user gets the likelier reason.
    if (session.Seen.LookLikePlainHttp())
        throw ETlsError(tls_win32::WithStatus(PlainHttp(session.Name), status));
    throw ETlsError(tls_win32::WithStatus(HandshakeFailed(session.Name), status));
}

// Each pass gives SChannel what has arrived, sends the token it makes and keeps what it left
// unread. The first pass has no input and makes the client's opening message. Returns 0 once the
// session stands or a socket error's number, and throws for a refusal or a close by the server.
int Handshake(TlsSession& session, PatienceSource& patience) {
    bool first = true;
    bool wantMore = false;
    for (;;) {
        if (wantMore) {
            bool closed = false;
            if (const int error = ReceiveMore(session, patience, closed)) return error;
            if (closed) throw ETlsError(session.Seen.ClosedMessage(session.Name, "SChannel"));
        }
        SecBuffer in[2] = {
            {static_cast<unsigned long>(session.Incoming.size()), SECBUFFER_TOKEN, session.Incoming.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 2, out};
        unsigned long attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &session.Credentials, first ? nullptr : &session.Context,
            const_cast<wchar_t*>(session.WideName.c_str()), tls_win32::kContextFlags, 0, 0,
            first ? nullptr : &inDesc, 0, &session.Context, &outDesc, &attributes, nullptr);
        // Only a successful first call makes a context. Later calls work on the same one, so the
        // flag is settled here and tells the destructor what to delete.
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) session.HaveContext = true;
        first = false;
        if (out[1].pvBuffer != nullptr) FreeContextBuffer(out[1].pvBuffer);
        // Only part of a message has arrived. Incoming is left as it is, and the next pass adds to
        // it and offers the whole again.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            wantMore = true;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
            // The alert that tells the server why goes if it can; the failure is told either way.
            tls_win32::NoWait now;
            SendToken(session, out[0], now);
            FailHandshake(session, status);
        }
        // Sent even when the status is SEC_E_OK, since the last step can still make a token, and
        // the server cannot finish its side without it.
        if (const int error = SendToken(session, out[0], patience)) return error;
        if (status == SEC_E_OK) {
            // Bytes after the end of the handshake may already be the server's first records; they
            // stay in Incoming for TlsReceive.
            KeepExtra(session, in, 2);
            return 0;
        }
        KeepExtra(session, in, 2);
        // One receive can bring several messages. While some are left they are worked through
        // first: waiting for more here could wait for a server that has nothing further to send.
        wantMore = session.Incoming.empty();
    }
}

// Answers what the server sent after the handshake (a new ticket, a key update), from the bytes
// SChannel could not take as data.
int Renegotiate(TlsSession& session, PatienceSource& patience) {
    // TlsReceive has already run KeepExtra, so Incoming starts with the bytes that SChannel
    // returned for this step, not with the record that carried them.
    SecBuffer in[2] = {
        {static_cast<unsigned long>(session.Incoming.size()), SECBUFFER_TOKEN, session.Incoming.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &session.Credentials, &session.Context, const_cast<wchar_t*>(session.WideName.c_str()),
        tls_win32::kContextFlags, 0, 0, &inDesc, 0, &session.Context, &outDesc, &attributes, nullptr);
    // The token goes out before the status is judged, so that one made along with a failure still
    // reaches the server.
    if (const int error = SendToken(session, out[0], patience)) return error;
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        session.Ended = true;
        throw ETlsError(tls_win32::WithStatus(tls_words::SessionFailed(session.Name), status));
    }
    // What is left after the answer may be ordinary data records; TlsReceive goes on with them in
    // its next pass.
    KeepExtra(session, in, 2);
    return 0;
}

void CheckProtocol(const TlsSession& session) {
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(const_cast<CtxtHandle*>(&session.Context), SECPKG_ATTR_CONNECTION_INFO,
                                &info) != SEC_E_OK)
        return;
    // dwProtocol names the agreed protocol by its bit for the client's side, so one mask covers
    // all the older ones. TlsConnect makes this check before it looks at the certificate and
    // before any data of the caller's is sent.
    constexpr DWORD kOlder =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    if ((info.dwProtocol & kOlder) != 0)
        throw ETlsError(tls_words::WithDetail(tls_words::HandshakeFailed(session.Name), "SChannel",
                                              "the server speaks only TLS older than 1.2"));
}

}  // namespace

int TlsConnect(SocketHandle socket, const std::string& serverName, const TlsTrust& trust,
               PatienceSource& patience, TlsSession*& session) {
    // Stays null on every failure, since it is set only in the last step. Until then made owns the
    // session, and an early return or a throw frees it with whatever handles it has, leaving the
    // socket open for the caller.
    session = nullptr;
    auto made = std::make_unique<TlsSession>();
    made->Socket = socket;
    made->Name = serverName;
    made->WideName = WideFromUtf8(serverName);
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The check is this file's, the same on every system; the protocols are the system's own
    // choice (TLS 1.3 where it offers it), and anything older than TLS 1.2 is refused after.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry{};
    const SECURITY_STATUS acquired =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &made->Credentials, &expiry);
    if (acquired != SEC_E_OK)
        throw ETlsError(tls_win32::WithStatus(tls_words::HandshakeFailed(serverName), acquired));
    made->HaveCredentials = true;
    if (const int error = Handshake(*made, patience)) return error;
    CheckProtocol(*made);
    if (trust.Verify) {
        PCCERT_CONTEXT certificate = nullptr;
        const SECURITY_STATUS got =
            QueryContextAttributesW(&made->Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
        if (got != SEC_E_OK || certificate == nullptr)
            throw ETlsError(tls_win32::WithStatus(tls_words::Refused(serverName), got));
        // The query hands over a certificate context that the caller must free; this owner does so
        // even when the check throws.
        const std::unique_ptr<const CERT_CONTEXT, tls_win32::CertificateFree> owned(certificate);
        tls_win32::CheckCertificate(certificate, serverName, trust);
    }
    // The sizes of a record's header, trailer and largest content depend on the cipher agreed, so
    // they can be asked for only after the handshake. Sending needs them to lay out its records.
    const SECURITY_STATUS sized =
        QueryContextAttributesW(&made->Context, SECPKG_ATTR_STREAM_SIZES, &made->Sizes);
    if (sized != SEC_E_OK)
        throw ETlsError(tls_win32::WithStatus(tls_words::HandshakeFailed(serverName), sized));
    session = made.release();
    return 0;
}

std::string& tls_records::Held(TlsSession& session) { return session.Held; }

int tls_records::Send(TlsSession& session, const void* data, size_t count, PatienceSource& patience) {
    const SecPkgContext_StreamSizes& sizes = session.Sizes;
    const auto* bytes = static_cast<const char*>(data);
    // Every record of the send, made first, then sent together.
    std::string records;
    while (count > 0) {
        // With a largest content of 16384 bytes, a send of 40000 becomes three records of 16384,
        // 16384 and 7232.
        const size_t piece = std::min<size_t>(count, sizes.cbMaximumMessage);
        const size_t at = records.size();
        records.resize(at + sizes.cbHeader + piece + sizes.cbTrailer);
        // Taken after the resize, which may move the string's memory. EncryptMessage works in
        // place, so the plain bytes are copied to just behind the room for the header.
        char* record = records.data() + at;
        std::memcpy(record + sizes.cbHeader, bytes, piece);
        SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                                {static_cast<unsigned long>(piece), SECBUFFER_DATA, record + sizes.cbHeader},
                                {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + piece},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&session.Context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            session.Ended = true;
            throw ETlsError(tls_win32::WithStatus(tls_words::SessionFailed(session.Name), status));
        }
        // The trailer can come out shorter than the room kept for it. Cutting the string to the
        // sizes EncryptMessage reports lets the next record start right behind this one.
        records.resize(at + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        bytes += piece;
        count -= piece;
    }
    return SendAll(session, records.data(), records.size(), patience);
}

int TlsReceive(TlsSession* session, void* data, size_t count, PatienceSource& patience, size_t& got) {
    got = 0;
    for (;;) {
        // Decrypted bytes come first, before Ended is looked at, so data that arrived ahead of the
        // server's goodbye is still handed out. A record larger than count is given out over
        // several calls.
        if (session->PlainAt < session->Plain.size()) {
            got = std::min(count, session->Plain.size() - session->PlainAt);
            std::memcpy(data, session->Plain.data() + session->PlainAt, got);
            session->PlainAt += got;
            return 0;
        }
        // Both cases return 0 with got at 0. A request for no bytes must not go on to wait on the
        // network.
        if (session->Ended || count == 0) return 0;
        if (!session->Incoming.empty()) {
            SecBuffer buffers[4] = {{static_cast<unsigned long>(session->Incoming.size()), SECBUFFER_DATA,
                                     session->Incoming.data()},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            // Decrypts in place and rewrites the types of the four buffers: afterwards they mark
            // the header, the data, the trailer and any bytes beyond the record. That is why the
            // loop below looks for the data by type and not by position.
            const SECURITY_STATUS status = DecryptMessage(&session->Context, &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
                // Everything in Plain has been handed out when this point is reached, so it can be
                // replaced.
                session->Plain.clear();
                session->PlainAt = 0;
                for (const SecBuffer& buffer : buffers)
                    if (buffer.BufferType == SECBUFFER_DATA && buffer.pvBuffer != nullptr)
                        session->Plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
                // Must follow the copying above: the data buffer points into Incoming, whose bytes
                // this call moves or drops.
                KeepExtra(*session, buffers, 4);
                if (status == SEC_I_RENEGOTIATE) {
                    if (const int error = Renegotiate(*session, patience)) return error;
                }
                // Starts over instead of returning, because a record may carry no data; the next
                // pass then decrypts what is left or receives more.
                continue;
            }
            // The server's goodbye. The next pass finds nothing in Plain and returns with got at
            // 0.
            if (status == SEC_I_CONTEXT_EXPIRED) {
                session->Ended = true;
                continue;
            }
            // An incomplete record is no fault: it falls through to the receive below, which adds
            // to Incoming. For any other status the session cannot go on.
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                session->Ended = true;
                throw ETlsError(tls_win32::WithStatus(tls_words::SessionFailed(session->Name), status));
            }
        }
        bool closed = false;
        if (const int error = ReceiveMore(*session, patience, closed)) return error;
        if (closed) session->Ended = true;
    }
}

void TlsClose(TlsSession* session) {
    if (session == nullptr) return;
    const std::unique_ptr<TlsSession> owned(session);
    // There is nobody to say goodbye to once the session has ended or failed, and nothing to say
    // it with before a context was made. The session is freed on each of these returns by its
    // owner above.
    if (session->Ended || !session->HaveContext) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    // Only tells SChannel that the session is to end; the call to InitializeSecurityContextW below
    // then makes the message for the server.
    if (ApplyControlToken(&session->Context, &controlDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    InitializeSecurityContextW(&session->Credentials, &session->Context,
                               const_cast<wchar_t*>(session->WideName.c_str()), tls_win32::kContextFlags, 0,
                               0, nullptr, 0, &session->Context, &outDesc, &attributes, nullptr);
    tls_win32::NoWait now;
    // The result is dropped on purpose: the session is over whether or not the goodbye went out.
    // Bytes still in Held are not sent here, so a caller that wants them sent must call TlsPush
    // first.
    SendToken(*session, out, now);
}

}  // namespace os
