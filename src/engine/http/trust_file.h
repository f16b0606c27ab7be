// The certificates a user trusts instead of the system's store, read from a PEM file.
#pragma once

#include <string>

#include "net/tls.h"

namespace engine {
// The trust of the PEM certificates in the file at path. Fails with a message that names the file
// when it cannot be read, or is too large to be a list of certificates; whether it holds one is
// seen when the first session takes it.
os::TlsTrust TrustFromFile(const std::string& path);

}  // namespace engine
