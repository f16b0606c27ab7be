// The sends of a TLS session: bytes sent with more wait to leave in one record with what follows.
#include "net/tls.h"

#include <utility>

#include "net/tls_records.h"

namespace os {

int TlsPush(TlsSession* session, PatienceSource& patience) {
    std::string& held = tls_records::Held(*session);
    if (held.empty()) return 0;
    const std::string bytes = std::exchange(held, std::string());
    return tls_records::Send(*session, bytes.data(), bytes.size(), patience);
}

int TlsSend(TlsSession* session, const void* data, size_t count, bool more, PatienceSource& patience) {
    std::string& held = tls_records::Held(*session);
    if (!more && held.empty()) return tls_records::Send(*session, data, count, patience);
    held.append(static_cast<const char*>(data), count);
    return more ? 0 : TlsPush(session, patience);
}

}  // namespace os
