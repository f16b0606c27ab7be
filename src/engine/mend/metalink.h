// Metalinks (RFC 5854, the ".meta4" download description), read from memory through the XML layer:
// every file entry with its size, its whole-file hashes, the hashes of its fixed-size pieces and
// its mirrors' addresses by priority, and the entry that describes a given file.
//
// What is read: the root element metalink in the namespace urn:ietf:params:xml:ns:metalink; in it
// each file (its name attribute), and in a file its size, hash elements (type attribute, the digest
// in hexadecimal), pieces elements (length and type attributes, one hash per piece in order) and
// url elements (priority 1 to 999999, lower first, 999999 when absent; location). Everything else
// (descriptions, signatures, metaurls, other namespaces' elements) is skipped unread.
//
// What is refused (EMetalinkError): anything the XML layer refuses (a document type declaration,
// deep nesting, a document too long), another root or namespace (Metalink 3.0's included), no file,
// a file without a name or a name given twice, a size that is not a whole number or given twice, a
// hash of a known type that is not as many hexadecimal digits as that type's digests have, two
// hashes of one type that disagree, pieces of a known type without a positive length or whose
// count disagrees with the size, and texts longer than any such element needs. Hashes and pieces
// of a type the program does not compute, and addresses that are not http or https, are passed
// over and counted, not refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/digest.h"
#include "engine/http/url.h"
#include "rtl/exception.h"

namespace engine {
// A metalink that is malformed or cannot be true; the message ("metalink: ...") says why.
class EMetalinkError : public Exception {
    using Exception::Exception;
};

struct MetalinkHash {
    digest::Algorithm Algorithm;
    digest::Digest Value;
};

struct MetalinkPieces {
    digest::Algorithm Algorithm;
    int64_t Length = 0;                  // bytes per piece; the last holds the rest
    std::vector<digest::Digest> Hashes;  // piece by piece, from the start of the file
};

struct MetalinkUrl {
    Url Where;
    int Priority = 999999;  // 1 is the most preferred
    std::string Location;   // a country code, as given; empty when not
};

struct MetalinkFile {
    std::string Name;                          // as given: a relative path, '/' between folders
    int64_t Size = -1;                         // -1: not given
    std::vector<MetalinkHash> Hashes;          // whole-file, one per algorithm, in the document's order
    std::vector<MetalinkPieces> Pieces;        // one per algorithm, in the document's order
    std::vector<MetalinkUrl> Urls;             // by priority, the document's order among equals
    int UrlsPassedOver = 0;                    // addresses that are not absolute http or https ones
    std::vector<std::string> TypesPassedOver;  // hash types as given ("md5", "tiger"), once each

    // The whole-file hash of that algorithm, or the pieces of it; nullptr when there is none.
    const digest::Digest* Hash(digest::Algorithm algorithm) const;
    const MetalinkPieces* PiecesOf(digest::Algorithm algorithm) const;
};

struct Metalink {
    std::vector<MetalinkFile> Files;  // in the document's order, at least one
};

// Reads a whole metalink. Throws EMetalinkError when it is refused (see above). Holds at most about
// as much as the document.
Metalink ParseMetalink(std::span<const uint8_t> bytes);

// The entry that describes the file called fileName (a URL's last segment): the one of that name;
// else the only one whose name's last part after '/' is fileName; else the document's only entry.
// nullptr when none of these is.
const MetalinkFile* FindMetalinkFile(const Metalink& metalink, std::string_view fileName);

// How many pieces of length bytes a file of size bytes is cut into (the last may be shorter).
int64_t PieceCount(int64_t size, int64_t length);

}  // namespace engine
