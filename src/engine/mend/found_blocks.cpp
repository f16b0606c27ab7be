// The table of where each content was found, and the recipe read from it.
#include "engine/mend/found_blocks.h"

#include <algorithm>

namespace engine {

// Both arrays get at least one element, even for an empty index. The bit map has a word to spare
// when the block count is a multiple of 64: 128 blocks give three words.
FoundBlocks::FoundBlocks(const BlockIndex& index)
    : index_(index),
      sites_(std::make_unique<std::atomic<uint64_t>[]>(std::max<size_t>(index.Contents(), 1))),
      inPlace_(std::make_unique<std::atomic<uint64_t>[]>(
          static_cast<size_t>(index.Control().BlockCount() / 64 + 1))) {
    for (uint32_t c = 0; c < index.Contents(); ++c) sites_[c].store(kNowhere, std::memory_order_relaxed);
    for (int64_t w = 0; w <= index.Control().BlockCount() / 64; ++w)
        inPlace_[static_cast<size_t>(w)].store(0, std::memory_order_relaxed);
}

// Lowers the content's site to the smallest one offered, whatever order threads report in. A
// failed exchange reloads now, so the loop ends once the stored site is no larger than this one.
// Relaxed order is enough because a site is a single self-contained number.
void FoundBlocks::Keep(uint32_t content, uint64_t site) {
    std::atomic<uint64_t>& kept = sites_[content];
    uint64_t now = kept.load(std::memory_order_relaxed);
    while (site < now && !kept.compare_exchange_weak(now, site, std::memory_order_relaxed)) {
    }
}

// The block gets a bit of its own because sites_ holds one place per content, while several blocks
// may share that content. Block 70 is bit 6 of word 1. The site kept here lacks kNotInPlace, so it
// sorts ahead of those from Found.
void FoundBlocks::InPlace(int64_t block) {
    inPlace_[static_cast<size_t>(block >> 6)].fetch_or(uint64_t{1} << (block & 63),
                                                       std::memory_order_relaxed);
    Keep(index_.ContentOf(block), static_cast<uint64_t>(index_.Control().BlockOffset(block)));
}

void FoundBlocks::Found(uint32_t content, int source, int64_t offset) {
    // A place beyond what a site can say (128 TiB) is not kept: the block is fetched instead.
    if (source < 0 || source >= kMostSources || offset < 0 || offset >= int64_t{1} << kOffsetBits) return;
    // The source sits above the offset, so a lower source wins first, then a lower offset.
    Keep(content, kNotInPlace | static_cast<uint64_t>(source) << kOffsetBits | static_cast<uint64_t>(offset));
}

std::vector<RecipePiece> FoundBlocks::NotInPlace(int64_t localSize) const {
    const ZsyncControl& control = index_.Control();
    std::vector<RecipePiece> stretches;
    // Merges only with the last stretch, so calls must come in ascending order.
    const auto add = [&](int64_t first, int64_t end) {
        if (!stretches.empty() && stretches.back().Offset + stretches.back().Length == first)
            stretches.back().Length = end - stretches.back().Offset;
        else
            stretches.push_back(RecipePiece{first, end - first, RecipePiece::From::Local, 0, first});
    };
    for (int64_t block = 0; block < control.BlockCount() && control.BlockOffset(block) < localSize; ++block)
        if (!IsInPlace(block))
            add(control.BlockOffset(block),
                std::min(localSize, control.BlockOffset(block) + control.BlockLength(block)));
    // Local bytes past the target's end belong to no block, so they are added separately.
    if (localSize > control.Length()) add(control.Length(), localSize);
    return stretches;
}

std::vector<RecipePiece> FoundBlocks::Recipe() const {
    const ZsyncControl& control = index_.Control();
    std::vector<RecipePiece> recipe;
    for (int64_t block = 0; block < control.BlockCount(); ++block) {
        RecipePiece piece{control.BlockOffset(block), control.BlockLength(block), RecipePiece::From::Fetch, 0,
                          0};
        if (IsInPlace(block)) {
            piece.What = RecipePiece::From::Kept;
            piece.SourceOffset = piece.Offset;
        } else if (const uint64_t site = sites_[index_.ContentOf(block)].load(std::memory_order_relaxed);
                   site != kNowhere) {
            const uint64_t place = site & ~kNotInPlace;
            piece.Source = static_cast<int>(place >> kOffsetBits);
            piece.SourceOffset = static_cast<int64_t>(place & ((uint64_t{1} << kOffsetBits) - 1));
            // Source 0 is the local file; content found there at the block's own offset stays put
            // even without its bit.
            piece.What = piece.Source > 0                     ? RecipePiece::From::Seed
                         : piece.SourceOffset == piece.Offset ? RecipePiece::From::Kept
                                                              : RecipePiece::From::Local;
        }
        if (!recipe.empty()) {
            RecipePiece& last = recipe.back();
            // Fetched pieces have no source position to compare. Copies must run on in the source:
            // 4096 bytes from 8192 join a piece from 12288, but not a second copy from 8192.
            const bool joins = last.What == piece.What && last.Source == piece.Source &&
                               (piece.What == RecipePiece::From::Fetch ||
                                last.SourceOffset + last.Length == piece.SourceOffset);
            if (joins) {
                last.Length += piece.Length;
                continue;
            }
        }
        recipe.push_back(piece);
    }
    return recipe;
}

}  // namespace engine
