// The hasher over Windows' own CNG (bcrypt.dll), and SHA-224, which CNG lacks, written here
// (win32/sha224.h). Each algorithm's provider is opened once per process and kept; a hasher keeps
// its hash object's memory and, since Windows 7 has no reusable hash objects, creates a new
// object in that memory for each message, which costs little.
#include <windows.h>
// bcrypt.h uses windows.h's types.
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "digest/digest.h"
#include "digest/win32/sha224.h"
#include "rtl/exception.h"

namespace digest_win32 {

using digest::Algorithm;

[[noreturn]] void Fail(Algorithm algorithm, const char* call, NTSTATUS status) {
    char text[160];
    std::snprintf(text, sizeof text, "%s is not available: %s failed with status 0x%08lX",
                  digest::AlgorithmName(algorithm), call, static_cast<unsigned long>(status));
    throw Exception(text);
}

// An algorithm's provider and the size of the memory its hash objects need.
struct Provider {
    BCRYPT_ALG_HANDLE Handle = nullptr;
    DWORD ObjectLength = 0;
};

Provider Open(Algorithm algorithm, LPCWSTR name) {
    Provider provider;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&provider.Handle, name, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) Fail(algorithm, "BCryptOpenAlgorithmProvider", status);
    ULONG written = 0;
    status = BCryptGetProperty(provider.Handle, BCRYPT_OBJECT_LENGTH,
                               reinterpret_cast<PUCHAR>(&provider.ObjectLength), sizeof provider.ObjectLength,
                               &written, 0);
    if (!BCRYPT_SUCCESS(status)) {
        BCryptCloseAlgorithmProvider(provider.Handle, 0);
        Fail(algorithm, "BCryptGetProperty", status);
    }
    return provider;
}

// Opened on first use and kept until the process ends; a failed opening is tried again next time.
// SHA-224 has none.
const Provider& ProviderFor(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Md4: {
            static const Provider md4 = Open(algorithm, BCRYPT_MD4_ALGORITHM);
            return md4;
        }
        case Algorithm::Md5: {
            static const Provider md5 = Open(algorithm, BCRYPT_MD5_ALGORITHM);
            return md5;
        }
        case Algorithm::Sha1: {
            static const Provider sha1 = Open(algorithm, BCRYPT_SHA1_ALGORITHM);
            return sha1;
        }
        case Algorithm::Sha512: {
            static const Provider sha512 = Open(algorithm, BCRYPT_SHA512_ALGORITHM);
            return sha512;
        }
        case Algorithm::Sha224:
        case Algorithm::Sha256: break;
    }
    static const Provider sha256 = Open(algorithm, BCRYPT_SHA256_ALGORITHM);
    return sha256;
}

}  // namespace digest_win32

namespace digest {

using digest_win32::Fail;

// A CNG hash object, or for SHA-224 the state written here.
struct Hasher::State {
    explicit State(Algorithm algorithm)
        : Provider(algorithm == Algorithm::Sha224 ? nullptr : &digest_win32::ProviderFor(algorithm)),
          Object(Provider != nullptr ? Provider->ObjectLength : 0) {}
    ~State() {
        if (Hash != nullptr) BCryptDestroyHash(Hash);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The hash object of the message being hashed, created when its first bytes arrive.
    BCRYPT_HASH_HANDLE Current(Algorithm algorithm) {
        if (Hash == nullptr) {
            const NTSTATUS status = BCryptCreateHash(Provider->Handle, &Hash, Object.data(),
                                                     static_cast<ULONG>(Object.size()), nullptr, 0, 0);
            if (!BCRYPT_SUCCESS(status)) {
                Hash = nullptr;
                Fail(algorithm, "BCryptCreateHash", status);
            }
        }
        return Hash;
    }

    const digest_win32::Provider* Provider;
    std::vector<UCHAR> Object;
    BCRYPT_HASH_HANDLE Hash = nullptr;
    digest_win32::Sha224 Sha224;
};

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>(algorithm)) {}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&& other) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

void Hasher::Update(std::span<const uint8_t> bytes) {
    if (algorithm_ == Algorithm::Sha224) {
        state_->Sha224.Update(bytes);
        return;
    }
    // BCryptHashData counts in ULONG; size_t is wider on 64-bit Windows.
    constexpr size_t kMaxPiece = 1u << 30;
    while (!bytes.empty()) {
        const size_t piece = bytes.size() < kMaxPiece ? bytes.size() : kMaxPiece;
        const NTSTATUS status = BCryptHashData(state_->Current(algorithm_), const_cast<PUCHAR>(bytes.data()),
                                               static_cast<ULONG>(piece), 0);
        if (!BCRYPT_SUCCESS(status)) Fail(algorithm_, "BCryptHashData", status);
        bytes = bytes.subspan(piece);
    }
}

Digest Hasher::Final() {
    uint8_t out[kMaxDigestSize];
    const size_t size = DigestSize(algorithm_);
    if (algorithm_ == Algorithm::Sha224) {
        state_->Sha224.Final(out);
        return Digest(std::span<const uint8_t>(out, size));
    }
    const NTSTATUS status = BCryptFinishHash(state_->Current(algorithm_), out, static_cast<ULONG>(size), 0);
    // A finished hash object takes no more data: the next message gets a new one.
    BCryptDestroyHash(state_->Hash);
    state_->Hash = nullptr;
    if (!BCRYPT_SUCCESS(status)) Fail(algorithm_, "BCryptFinishHash", status);
    return Digest(std::span<const uint8_t>(out, size));
}

}  // namespace digest
