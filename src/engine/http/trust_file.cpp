// Reading the trusted certificates' file through the OS layer's file calls.
#include "engine/http/trust_file.h"

#include <cstdint>

#include "rtl/error_words.h"
#include "rtl/os_file.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// Far more than every authority there is, in PEM form.
constexpr int64_t kLargestTrustFile = 16 << 20;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw Exception("cannot read the certificates' file " + path + ": " + why);
}

}  // namespace

os::TlsTrust TrustFromFile(const std::string& path) {
    os::FileHandle file = os::kNoFile;
    if (const int error = os::OpenFile(path, os::FileAccess::Read, os::FileShare::ReadWrite, file))
        Refuse(path, os::ErrorWords(error));
    const ScopeExit close([file] { os::CloseFile(file); });
    int64_t size = 0;
    if (const int error = os::FileSize(file, size)) Refuse(path, os::ErrorWords(error));
    if (size > kLargestTrustFile)
        Refuse(path, "it holds " + IntToStr(size) + " bytes, more than a list of certificates does");
    os::TlsTrust trust;
    trust.PemSource = path;
    trust.Pem.resize(static_cast<size_t>(size));
    size_t done = 0;
    if (const int error = os::ReadAt(file, 0, trust.Pem.data(), trust.Pem.size(), done))
        Refuse(path, os::ErrorWords(error));
    trust.Pem.resize(done);
    return trust;
}

}  // namespace engine
