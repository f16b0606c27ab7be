// Lists of file digests as sha256sum writes them (a SHA256SUMS file, or a file's own URL.sha256),
// read from memory, and the digest they give for a file name.
//
// A line is "HEX  NAME" (text mode) or "HEX *NAME" (binary mode), or in the tagged form
// "SHA256 (NAME) = HEX". A name holding a backslash, a line feed or a carriage return is written
// with "\\", "\n" and "\r", and its line then starts with a backslash. A line that is only HEX is
// a bare digest with no name. Lines may end in CR LF; empty lines and lines starting with '#' are
// skipped, and so are lines of any other shape (a signature's armour lines, say), which are
// counted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/digest.h"

namespace engine {
struct ListedDigest {
    digest::Digest Digest;
    std::string Name;  // unescaped; empty for a bare digest
};

struct DigestList {
    std::vector<ListedDigest> Entries;  // in the list's order
    int SkippedLines = 0;               // lines that were neither entries, comments nor empty
};

// Reads a list of digests of one algorithm: lines whose digest is of another length are skipped.
DigestList ParseDigestList(std::span<const uint8_t> bytes, digest::Algorithm algorithm);

// The digest a list such as SHA256SUMS gives for fileName: the entries named fileName (or
// "./fileName"); when there are none, the entries whose name's last part after '/' is fileName.
// Nothing when no entry is for the file or the entries for it disagree.
std::optional<digest::Digest> FindListedDigest(const DigestList& list, std::string_view fileName);

// The digest a file's own digest file (URL.sha256) gives: its bare digest or its only entry,
// whatever name that has; otherwise as FindListedDigest.
std::optional<digest::Digest> SidecarDigest(const DigestList& list, std::string_view fileName);

}  // namespace engine
