// The digests of the whole file an answer may carry when asked for them ("Want-Digest: SHA-256",
// "Want-Repr-Digest: sha-256=9"): RFC 3230's Digest ("SHA-256=base64, MD5=base64") and RFC 9530's
// Repr-Digest, a structured-field dictionary ("sha-256=:base64:, sha-512=:base64:"). Both are of
// the file as a whole whatever range the answer holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {
// The request lines that ask for them.
constexpr const char* kWantDigestLines = "Want-Digest: SHA-256\r\nWant-Repr-Digest: sha-256=9\r\n";

struct HeaderDigest {
    std::string Algorithm;                      // in lower case: "sha-256", "md5"
    std::optional<std::vector<uint8_t>> Bytes;  // nothing when the value is not base64
};

// The digests of a Digest header value (several lines' values may be given joined by ", "), in
// order; an entry that is not "algorithm=value" is skipped.
std::vector<HeaderDigest> ParseDigestHeader(std::string_view value);
// The digests of a Repr-Digest header value, in order; a member whose value is not a byte
// sequence (":base64:") has no Bytes. A value that is no dictionary at all gives none, as a
// structured field that fails to parse is ignored whole.
std::vector<HeaderDigest> ParseReprDigestHeader(std::string_view value);

// Base64 (RFC 4648, the standard alphabet), its "=" padding optional; nothing for any other text.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace engine
