// The hasher over OpenSSL's libcrypto, which on this processor family is the fastest well-kept
// implementation of every algorithm here (it uses the SHA extensions and AVX where present; see
// bench/README.md, "Digests", for the figures against nettle). The digests run in a library
// context of their own, with the default provider and the legacy one that MD4 lives in, so
// that TLS in the same process is untouched by either.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>

#include "digest/digest.h"
#include "rtl/exception.h"

namespace digest_posix {

using digest::Algorithm;

[[noreturn]] void Fail(Algorithm algorithm, const char* call) {
    std::string text =
        std::string(digest::AlgorithmName(algorithm)) + " is not available: " + call + " failed";
    if (const unsigned long error = ERR_get_error(); error != 0) {
        char reason[256];
        ERR_error_string_n(error, reason, sizeof reason);
        text += std::string(" (") + reason + ")";
    }
    ERR_clear_error();
    throw Exception(text);
}

const char* FetchName(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Md4: return "MD4";
        case Algorithm::Md5: return "MD5";
        case Algorithm::Sha1: return "SHA1";
        case Algorithm::Sha224: return "SHA224";
        case Algorithm::Sha256: return "SHA256";
        case Algorithm::Sha512: return "SHA512";
    }
    return "";
}

// The library context and each algorithm's implementation, fetched once for the process (a
// fetched EVP_MD may be shared by threads) and never freed: the process's end frees them.
struct Library {
    Library() {
        context = OSSL_LIB_CTX_new();
        if (context != nullptr) {
            OSSL_PROVIDER_load(context, "default");
            OSSL_PROVIDER_load(context, "legacy");
        }
        for (const Algorithm algorithm : digest::kAlgorithms)
            fetched[static_cast<size_t>(algorithm)] =
                context != nullptr ? EVP_MD_fetch(context, FetchName(algorithm), nullptr) : nullptr;
        ERR_clear_error();
    }
    OSSL_LIB_CTX* context = nullptr;
    EVP_MD* fetched[std::size(digest::kAlgorithms)] = {};
};

const EVP_MD* Implementation(Algorithm algorithm) {
    static const Library library;
    const EVP_MD* md = library.fetched[static_cast<size_t>(algorithm)];
    if (md == nullptr) Fail(algorithm, "EVP_MD_fetch");
    return md;
}

}  // namespace digest_posix

namespace digest {

using digest_posix::Fail;

// A context that is always ready for the next message's bytes: set up when made, and again by
// Final.
struct Hasher::State {
    explicit State(Algorithm algorithm) : Context(EVP_MD_CTX_new()) {
        if (Context == nullptr) Fail(algorithm, "EVP_MD_CTX_new");
        if (EVP_DigestInit_ex2(Context, digest_posix::Implementation(algorithm), nullptr) != 1) {
            EVP_MD_CTX_free(Context);
            Fail(algorithm, "EVP_DigestInit_ex2");
        }
    }
    ~State() { EVP_MD_CTX_free(Context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    EVP_MD_CTX* Context;
};

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>(algorithm)) {}

// These are defaulted here, not in the header, because unique_ptr can delete a State only where
// the type is complete.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&& other) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

void Hasher::Update(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(state_->Context, bytes.data(), bytes.size()) != 1)
        Fail(algorithm_, "EVP_DigestUpdate");
}

Digest Hasher::Final() {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(state_->Context, out, &size) != 1) Fail(algorithm_, "EVP_DigestFinal_ex");
    // The same implementation again, without fetching it: the next message starts afresh.
    if (EVP_DigestInit_ex2(state_->Context, nullptr, nullptr) != 1) Fail(algorithm_, "EVP_DigestInit_ex2");
    return Digest(std::span<const uint8_t>(out, size));
}

}  // namespace digest
