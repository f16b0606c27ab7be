// The local file's pieces hashed where they stand against a metalink's piece hashes, on several
// threads at once; the damaged stretches are the runs of adjacent pieces whose hash differs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"
#include "engine/mend/metalink.h"

namespace engine {
// Where piece i of pieces of a file of size bytes lies: [First, Last].
ByteRange PieceStretch(const MetalinkPieces& pieces, int64_t size, int64_t piece);

// Whether bytes are exactly piece i's, by its hash; hasher must hash the pieces' algorithm and hold
// nothing fed since its last Final (the check leaves it so).
bool PieceMatches(const MetalinkPieces& pieces, int64_t size, int64_t piece, std::span<const uint8_t> bytes,
                  digest::Hasher& hasher);

// Hashes the pieces of a file of size bytes that end at or before end (what the local file holds)
// and returns the runs of adjacent pieces that differ, as byte stretches, in offset order. A piece
// the local file cannot give whole (it ended while it was read) differs. progress(done, total)
// counts the bytes hashed, on the calling thread; clean(end), when given, tells there as the pieces
// come that every piece before end matched; damaged(piece), when given, tells there each piece that
// differs, in offset order, as it is found. Fails when the local file cannot be read
// (ELocalFileError).
std::vector<ByteRange> ScanPieces(const MetalinkPieces& pieces, int64_t size, const LocalFile& local,
                                  int64_t end, int threads,
                                  const std::function<void(int64_t done, int64_t total)>& progress,
                                  const std::function<void(int64_t end)>& clean = {},
                                  const std::function<void(const ByteRange& piece)>& damaged = {});

}  // namespace engine
