// Reading the trusted certificates' file.
#include "engine/http/trust_file.h"

#include <cstdint>

#include "engine/http/user_file.h"

namespace engine {
namespace {

// Far more than every authority there is, in PEM form.
constexpr int64_t kLargestTrustFile = 16 << 20;

}  // namespace

os::TlsTrust TrustFromFile(const std::string& path) {
    os::TlsTrust trust;
    trust.PemSource = path;
    trust.Pem = ReadUserFile(path, kLargestTrustFile, "the certificates' file", "a list of certificates");
    return trust;
}

}  // namespace engine
