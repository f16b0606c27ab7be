// The control file's blocks indexed for the search at every offset: what a window of bytes must
// hold to be one of the blocks, found in a few memory reads, and which blocks hold the same bytes.
//
// Blocks with equal checksums hold the same bytes (a file's many zero blocks): they are one
// "content", found once for all of them. With the format's rule of two sequential matches, a
// window is taken for a block only when the window after it has the next block's rolling checksum
// too, so the key a window is looked up by is the pair of rolling checksums; blocks of one
// content whose next blocks differ are then several keyed groups of that one content. The keyed
// groups sit in buckets by their key, behind a filter of one bit per few groups, so that a window
// that is no block (most of them, in a file that changed) costs one bit test.
//
// Memory: about 16 bytes per keyed group and 8 per content (the caller's table of where each was
// found), beside the control file's own table; no copy of the table is made.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/mend/zsync_control.h"

namespace engine {

class BlockIndex {
public:
    static constexpr uint32_t kNone = 0xffffffffu;

    // The control file is kept by reference and must outlive the index.
    explicit BlockIndex(const ZsyncControl& control);

    const ZsyncControl& Control() const { return control_; }
    // Windows of this many blocks are looked up (the format's sequential matches): 1 or 2.
    int Sequential() const { return sequential_; }
    uint32_t Contents() const { return contents_; }

    // The key of a window whose rolling checksum (a << 16 | b) is rsum, and, with two sequential
    // matches, whose next window's is nextRsum (ignored otherwise).
    uint64_t Key(uint32_t rsum, uint32_t nextRsum) const {
        const uint64_t first = control_.StoredRsum(rsum);
        return sequential_ == 1 ? first : first << 32 | control_.StoredRsum(nextRsum);
    }
    // False when no block has this key; true when one may.
    bool MayHold(uint64_t key) const {
        const uint64_t mixed = Mix(key);
        return (filter_[mixed >> filterShift_ >> 6] >> (mixed >> filterShift_ & 63) & 1) != 0;
    }
    // The keyed groups that may have this key: the blocks standing for them (Member) must be
    // compared with it (KeyOf) and then by their strong checksum.
    std::span<const uint32_t> Candidates(uint64_t key) const {
        const uint64_t bucket = Mix(key) >> bucketShift_;
        return std::span<const uint32_t>(members_).subspan(starts_[bucket],
                                                           starts_[bucket + 1] - starts_[bucket]);
    }
    // The key block i is indexed by. Every block is indexed but the last one when it is short or
    // has no next block to match with it: a window is always a whole block, so the last block is
    // looked for only where it may stand (after the block before it, at a file's end).
    uint64_t KeyOf(int64_t block) const;
    bool Indexed(int64_t block) const {
        const int64_t last = control_.BlockCount() - 1;
        return block < last ||
               (block == last && sequential_ == 1 && control_.BlockLength(last) == control_.BlockSize());
    }
    // The content of a keyed group, given by its place in a span that Candidates returned.
    uint32_t ContentOfCandidate(const uint32_t* candidate) const {
        return contentOf_[static_cast<size_t>(candidate - members_.data())];
    }
    // The content block i belongs to (blocks of equal checksums share one).
    uint32_t ContentOf(int64_t block) const;

    // Whether the strong checksums of blocks i and j are the same.
    bool SameStrong(int64_t i, int64_t j) const;
    // Whether a window whose strong digest begins with strong is block i, by its strong checksum.
    bool StrongIs(int64_t block, std::span<const uint8_t> strong) const;

private:
    static uint64_t Mix(uint64_t key) { return (key + 1) * 0x9e3779b97f4a7c15ull; }
    // The keyed group of block i: the index in members_ of the group it belongs to.
    uint32_t GroupIndexOf(int64_t block) const;

    const ZsyncControl& control_;
    int sequential_ = 1;
    int bucketShift_ = 63;
    int filterShift_ = 63;
    std::vector<uint64_t> filter_;
    std::vector<uint32_t> starts_;     // per bucket, its first keyed group in members_; one more at the end
    std::vector<uint32_t> members_;    // per keyed group, the block standing for it, in bucket order
    std::vector<uint32_t> contentOf_;  // per keyed group, its content
    // The last block when it is not indexed: its content.
    uint32_t lastContent_ = kNone;
    uint32_t contents_ = 0;
};

}  // namespace engine
