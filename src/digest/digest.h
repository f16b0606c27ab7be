// MD4, MD5, SHA-1, SHA-224, SHA-256 and SHA-512 from well-kept implementations (OpenSSL's
// libcrypto on Linux, Windows' own CNG): the digest of a message fed in pieces of any size, or of
// one held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace digest {

enum class Algorithm { Md4, Md5, Sha1, Sha224, Sha256, Sha512 };

// Every algorithm, for tables and tests.
constexpr Algorithm kAlgorithms[] = {Algorithm::Md4,    Algorithm::Md5,    Algorithm::Sha1,
                                     Algorithm::Sha224, Algorithm::Sha256, Algorithm::Sha512};

constexpr size_t kMaxDigestSize = 64;

constexpr size_t DigestSize(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Md4: return 16;
        case Algorithm::Md5: return 16;
        case Algorithm::Sha1: return 20;
        case Algorithm::Sha224: return 28;
        case Algorithm::Sha256: return 32;
        case Algorithm::Sha512: return 64;
    }
    return 0;
}

// "MD4", "MD5", "SHA-1", "SHA-224", "SHA-256", "SHA-512": the names a user reads in messages,
// which are also how zsync's control files and RFC 3230's digest headers spell them (in any case).
const char* AlgorithmName(Algorithm algorithm);

// The bytes of a digest (at most kMaxDigestSize). Digests are equal when their sizes and bytes are.
class Digest {
public:
    Digest() = default;
    // Throws Exception when bytes are more than kMaxDigestSize.
    explicit Digest(std::span<const uint8_t> bytes);
    // The digest spelled in hexadecimal (either case, nothing else), or nothing when the text is
    // not that or is longer than kMaxDigestSize bytes.
    static std::optional<Digest> FromHex(std::string_view hex);

    size_t Size() const { return size_; }
    std::span<const uint8_t> Bytes() const { return {bytes_.data(), size_}; }
    // Lower-case hexadecimal, as sha256sum and zsync write digests.
    std::string Hex() const;

    bool operator==(const Digest& other) const;

private:
    std::array<uint8_t, kMaxDigestSize> bytes_{};
    size_t size_ = 0;
};

// Hashes a message fed in pieces. Final gives the digest and starts the next message, so one
// hasher hashes any number of messages (every block of a file, say) without being set up again.
// Failures of the platform's library (which a working system does not have) throw Exception.
// A hasher moved from may only be destroyed or assigned to.
class Hasher {
public:
    explicit Hasher(Algorithm algorithm);
    ~Hasher();
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    Algorithm Kind() const { return algorithm_; }
    void Update(std::span<const uint8_t> bytes);
    Digest Final();

private:
    struct State;  // the platform library's context, defined by each implementation
    Algorithm algorithm_;
    std::unique_ptr<State> state_;
};

// The algorithm whose name is this, compared without regard to case: "SHA-256", "sha-256". Nothing
// for any other text. Readers whose format spells names otherwise map them themselves.
std::optional<Algorithm> AlgorithmNamed(std::string_view name);

// The digest of a message held whole.
Digest Hash(Algorithm algorithm, std::span<const uint8_t> bytes);

}  // namespace digest
