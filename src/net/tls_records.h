// What each platform's TLS session gives the portable part of the TLS layer (net/tls.cpp), which
// holds back the bytes of sends with more until they can leave in one record.
#pragma once

#include <cstddef>
#include <string>

#include "net/tls.h"

namespace os::tls_records {

// The bytes of sends with more, not yet made into records.
std::string& Held(TlsSession& session);
// Makes records of every byte and sends them.
int Send(TlsSession& session, const void* data, size_t count, PatienceSource& patience);

}  // namespace os::tls_records
