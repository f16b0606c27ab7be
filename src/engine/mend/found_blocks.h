// Where the blocks of the server's copy were found, told by the searches' threads as they find
// them, and the recipe of the server's copy made from it: each stretch kept where it stands in
// the local file, copied from another offset of the local file or of a seed, or to be fetched.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/mend/block_index.h"

namespace engine {

// A stretch of the server's copy and where its bytes come from.
struct RecipePiece {
    enum class From {
        Kept,   // the local file holds it where it stands
        Local,  // the local file holds it at SourceOffset
        Seed,   // seed Source (1, 2, ...) holds it at SourceOffset
        Fetch,  // found nowhere: fetched from the server
    };
    int64_t Offset = 0;  // in the server's copy
    int64_t Length = 0;
    From What = From::Fetch;
    int Source = 0;  // 0: the local file; n > 0: the nth seed
    int64_t SourceOffset = 0;
};

class FoundBlocks {
public:
    // The files blocks may be found in are numbered 0 (the local file) to kMostSources - 1.
    static constexpr int kMostSources = 1 << 15;

    explicit FoundBlocks(const BlockIndex& index);

    // Block i stands where it belongs in the local file (source 0); its content is found there,
    // before anywhere a search finds it.
    void InPlace(int64_t block);
    // The bytes of content c are at offset of source. Of several places the one kept is the same
    // whatever order the threads tell them in: a block in place first, then the lowest source and
    // offset.
    void Found(uint32_t content, int source, int64_t offset);

    bool IsInPlace(int64_t block) const {
        return (inPlace_[static_cast<size_t>(block >> 6)].load(std::memory_order_relaxed) >> (block & 63) &
                1) != 0;
    }
    // The stretches of the local file (of size localSize) that hold no block in place: where a
    // search of the local file looks.
    std::vector<RecipePiece> NotInPlace(int64_t localSize) const;

    // The server's copy as stretches in offset order, each as long as it can be (neighbouring
    // blocks whose sources are neighbours too make one).
    std::vector<RecipePiece> Recipe() const;

private:
    static constexpr uint64_t kNowhere = ~uint64_t{0};
    static constexpr int kOffsetBits = 47;
    static constexpr uint64_t kNotInPlace = uint64_t{1} << 63;
    void Keep(uint32_t content, uint64_t site);

    const BlockIndex& index_;
    std::unique_ptr<std::atomic<uint64_t>[]> sites_;    // per content
    std::unique_ptr<std::atomic<uint64_t>[]> inPlace_;  // a bit per block
};

}  // namespace engine
