// Everything publishing a file needs hashed, from one read of its bytes on every core: whole-file
// digests (each on a thread of its own, since each is one long chain), the zsync block records
// and the pieces' digests (spread over the other threads).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "digest/digest.h"
#include "engine/local/local_file.h"

namespace engine {
// What to work out. Blocks are zsync's: each record the last RsumBytes bytes of the block's
// rolling checksum and the first StrongBytes bytes of its strong hash, the last block padded
// with zeros. BlockSize 0: no blocks; PieceSize 0: no pieces.
struct HashPlan {
    std::vector<digest::Algorithm> Whole;
    int64_t BlockSize = 0;  // a power of two
    digest::Algorithm Strong = digest::Algorithm::Md4;
    int RsumBytes = 4, StrongBytes = 16;
    int64_t PieceSize = 0;
    digest::Algorithm PieceAlgorithm = digest::Algorithm::Sha256;
};

struct FileHashes {
    int64_t Size = 0;
    std::vector<digest::Digest> Whole;   // in the plan's order
    std::vector<uint8_t> BlockTable;     // the records, block after block
    std::vector<digest::Digest> Pieces;  // piece after piece
};

// The largest block and piece this works with: each is held whole in memory while it is hashed.
constexpr int64_t kMostHashedBlock = int64_t{16} << 20;
constexpr int64_t kMostHashedPiece = int64_t{64} << 20;

// Hashes the first size bytes of file (which must hold them) as plan says, on up to threads
// threads besides the calling one. progress(done, size) counts the bytes read. A file that
// ends early or cannot be read fails with ELocalFileError.
FileHashes HashFile(const LocalFile& file, int64_t size, const HashPlan& plan, int threads,
                    const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
