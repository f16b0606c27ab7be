// The parts of the digest layer every platform shares: names, the digest value, one-shot hashing.
#include "digest/digest.h"

#include <algorithm>

#include "rtl/ascii_text.h"
#include "rtl/exception.h"
#include "rtl/text_encoding.h"

namespace digest {

// Turns algorithms and digest values into text and back, and hashes a message held whole.
// AlgorithmNamed searches the same spellings AlgorithmName gives out, so the two directions agree.
// A Digest is a fixed buffer with a size, filled by the constructor or by FromHex; Hex and the
// comparison read only that many bytes of it.
const char* AlgorithmName(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Md4: return "MD4";
        case Algorithm::Md5: return "MD5";
        case Algorithm::Sha1: return "SHA-1";
        case Algorithm::Sha224: return "SHA-224";
        case Algorithm::Sha256: return "SHA-256";
        case Algorithm::Sha512: return "SHA-512";
    }
    return "?";
}

std::optional<Algorithm> AlgorithmNamed(std::string_view name) {
    for (const Algorithm algorithm : kAlgorithms)
        if (ascii_text::EqualNoCase(AlgorithmName(algorithm), name)) return algorithm;
    return std::nullopt;
}

Digest::Digest(std::span<const uint8_t> bytes) {
    // Checked before the copy, since bytes_ has room for just kMaxDigestSize bytes.
    if (bytes.size() > kMaxDigestSize)
        throw Exception("A digest of " + std::to_string(bytes.size()) +
                        " bytes is longer than any this program makes");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    size_ = bytes.size();
}

std::optional<Digest> Digest::FromHex(std::string_view hex) {
    // Two digits make a byte, so an odd count is refused, and 128 digits are the most accepted.
    // Empty text passes and gives a digest of size 0.
    if (hex.size() % 2 != 0 || hex.size() > 2 * kMaxDigestSize) return std::nullopt;
    Digest digest;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto high = text_encoding::HexDigitValue(hex[i]);
        const auto low = text_encoding::HexDigitValue(hex[i + 1]);
        if (!high || !low) return std::nullopt;
        // "a7" gives 10 * 16 + 7 = 167.
        digest.bytes_[i / 2] = static_cast<uint8_t>(*high * 16 + *low);
    }
    digest.size_ = hex.size() / 2;
    return digest;
}

std::string Digest::Hex() const {
    return text_encoding::LowerHex(std::span<const uint8_t>(bytes_.data(), size_));
}

bool Digest::operator==(const Digest& other) const {
    return size_ == other.size_ && std::equal(bytes_.begin(), bytes_.begin() + size_, other.bytes_.begin());
}

Digest Hash(Algorithm algorithm, std::span<const uint8_t> bytes) {
    Hasher hasher(algorithm);
    hasher.Update(bytes);
    return hasher.Final();
}

}  // namespace digest
