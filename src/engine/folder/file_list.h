// The files a job of many files works on: the names a list gives (a digest list as sha256sum writes
// it, a metalink of several files, or plain names), each with the digests (and the size) the list
// gives for it, in one stable order (the names' bytes), and the share of them that one of several
// machines takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/metalink.h"

namespace engine {
struct FileDigest {
    digest::Algorithm Algorithm;
    digest::Digest Value;
};

struct ListedFile {
    // The name below the folder, its parts separated by '/', with a leading "./" and empty and "."
    // parts dropped; as the list gives it when it is refused.
    std::string Name;
    std::vector<FileDigest> Digests;  // one per algorithm at most
    int64_t Size = -1;                // -1: the list does not say
    // The file's entry when the list is a metalink: its pieces and mirrors serve its mend.
    std::shared_ptr<const MetalinkFile> Entry;
    // Not empty: why the name is refused without looking at the folder (an absolute path, a ".."
    // part), and the file skipped.
    std::string Refusal;
    // Not empty: the list says two things of the file (two digests of one algorithm), so it fails.
    std::string Conflict;
};

struct FileList {
    std::vector<ListedFile> Files;  // in the order of their names' bytes, each name once
};

// The named entries of a digest list (a bare digest names no file).
FileList FilesOfDigestList(const DigestList& list, digest::Algorithm algorithm);
// The file entries of a metalink, each with its whole-file digests of the algorithms that prove a
// file (SHA-224, SHA-256, SHA-512: not MD5 or SHA-1) and its size.
FileList FilesOfMetalink(const Metalink& metalink);
// Plain names, one a line (a line may end in CR LF); empty lines and lines that start with '#' are
// skipped.
FileList FilesOfNames(std::span<const uint8_t> bytes);
// A list a user gives: a metalink when it is XML (it starts with '<' after any blanks and byte order
// mark; EMetalinkError when it is not one), a list of SHA-256 digests as sha256sum writes it when
// any line is one of its entries, else one of SHA-512 digests as sha512sum writes it, else plain
// names.
FileList ReadFileList(std::span<const uint8_t> bytes);
// The digests that another list gives for the same names, added to the files that have none of
// that algorithm.
void AddDigests(FileList& files, const FileList& other);

// Shard Index of Count (from 1): every Count-th file of a list's order, from the Index-th on. The
// shards 1/N to N/N of one list are disjoint and together hold every file of it.
struct Shard {
    int64_t Index = 1;
    int64_t Count = 1;
};
// "K/N" with 1 <= K <= N, in decimal digits; nothing when the text is not that.
std::optional<Shard> ParseShard(std::string_view text);
std::vector<ListedFile> FilesOfShard(const FileList& list, Shard shard);

}  // namespace engine
