// Carrying out the steps of a recipe whose bytes are already on this machine: the blocks found
// elsewhere in the local file moved to where they belong (local/block_moves.h: never written over
// bytes still to be read, cycles freed by holding a piece in memory or else fetching it), then the
// blocks found in seeds copied from them, over bytes no move needs any more.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"
#include "engine/mend/source_of_truth.h"

namespace engine {

// The most bytes of the local file held in memory at once to free moves that wait on each other.
constexpr int64_t kMostBytesHeldForMoves = 32 << 20;

struct CopiesDone {
    // Moves the memory could not hold, as the target's stretches: to be fetched with the Server steps.
    std::vector<ByteRange> Fetch;
    int64_t Moved = 0;   // bytes copied within the local file
    int64_t Seeded = 0;  // bytes copied from seeds
    int64_t Flushes = 0;
    int64_t FlushMilliseconds = 0;
    int64_t MostHeld = 0;
};

// Carries out the LocalFile and Seed steps (others are left alone) on local, which must already
// hold every step's target bytes (grown first). seed(n) is seed n, opened for reading.
// progress(done, total) counts the bytes written. Fails as the files' reads and writes do
// (ELocalFileError); what was done before a failure loses nothing but what was held in memory.
CopiesDone CarryOutCopies(LocalFile& local, const std::vector<RecipeStep>& steps,
                          const std::function<const LocalFile&(int seed)>& seed, int64_t holdLimit,
                          const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
