// Writing a metalink (RFC 5854, ".meta4") for one file: its size, its whole-file SHA-256, the
// SHA-256 of each of its pieces, and the addresses it can be fetched from with their priorities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "digest/digest.h"

namespace engine {
// The namespace of RFC 5854's elements.
constexpr const char* kMetalinkNamespace = "urn:ietf:params:xml:ns:metalink";

struct MetalinkFields {
    std::string Name;  // the file's name, as the entry names it
    int64_t Size = 0;
    digest::Digest Sha256;
    int64_t PieceSize = 0;
    std::vector<digest::Digest> Pieces;  // SHA-256, piece after piece
    std::vector<std::string> Urls;       // best first: priorities 1, 2, ...
};

// The document, in UTF-8. Throws Exception when the name holds what XML 1.0 cannot carry (a
// control character other than tab, line feed and carriage return) or is not UTF-8.
std::string MetalinkDocument(const MetalinkFields& fields);

// The name of a digest in a metalink's hash and pieces elements (IANA's textual names).
const char* MetalinkHashType(digest::Algorithm algorithm);

}  // namespace engine
