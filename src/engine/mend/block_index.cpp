// Building the index of the control file's blocks: counted into buckets by key, sorted within
// each bucket, equal checksums made one.
#include "engine/mend/block_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "rtl/exception.h"

namespace engine {
namespace {

// The filter has this many bits per keyed group, and at most this many bits in all (16 MiB).
constexpr uint64_t kFilterBitsPerGroup = 16;
constexpr uint64_t kMostFilterBits = uint64_t{1} << 27;

int Log2Above(uint64_t count) {
    return std::max(1, static_cast<int>(std::bit_width(std::max<uint64_t>(count, 2) - 1)));
}

}  // namespace

BlockIndex::BlockIndex(const ZsyncControl& control) : control_(control), sequential_(control.SeqMatches()) {
    const int64_t blocks = control.BlockCount();
    if (blocks >= int64_t{kNone})
        throw Exception("A control file of " + std::to_string(blocks) + " blocks is too large");
    int64_t indexed = 0;
    while (indexed < blocks && Indexed(indexed)) ++indexed;

    const int bucketBits = Log2Above(static_cast<uint64_t>(indexed));
    bucketShift_ = 64 - bucketBits;
    const size_t buckets = size_t{1} << bucketBits;
    // Blocks counted into buckets, then placed in bucket order.
    starts_.assign(buckets + 1, 0);
    for (int64_t block = 0; block < indexed; ++block) ++starts_[(Mix(KeyOf(block)) >> bucketShift_) + 1];
    for (size_t bucket = 0; bucket < buckets; ++bucket) starts_[bucket + 1] += starts_[bucket];
    members_.assign(static_cast<size_t>(indexed), 0);
    {
        std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
        for (int64_t block = 0; block < indexed; ++block)
            members_[next[Mix(KeyOf(block)) >> bucketShift_]++] = static_cast<uint32_t>(block);
    }
    // Within a bucket, blocks of equal key and strong checksum become one keyed group, the first of
    // them standing for it; the groups are written over the blocks, in place.
    const auto before = [this](uint32_t i, uint32_t j) {
        const uint64_t ki = KeyOf(i), kj = KeyOf(j);
        if (ki != kj) return ki < kj;
        const auto si = control_.ExpectedStrongPrefix(i), sj = control_.ExpectedStrongPrefix(j);
        const int order = std::memcmp(si.data(), sj.data(), si.size());
        return order != 0 ? order < 0 : i < j;
    };
    uint32_t written = 0;
    for (size_t bucket = 0; bucket < buckets; ++bucket) {
        auto first = members_.begin() + starts_[bucket], last = members_.begin() + starts_[bucket + 1];
        // A bucket's blocks are in file order: runs of equal blocks (a stretch of zeros) are one
        // block before they are sorted, so that a file of many equal blocks sorts a few.
        last = std::unique(
            first, last, [this](uint32_t i, uint32_t j) { return KeyOf(i) == KeyOf(j) && SameStrong(i, j); });
        std::sort(first, last, before);
        starts_[bucket] = written;
        for (auto it = first; it != last; ++it)
            if (it == first || KeyOf(*it) != KeyOf(*(it - 1)) || !SameStrong(*it, *(it - 1)))
                members_[written++] = *it;
    }
    starts_[buckets] = written;
    members_.resize(written);
    members_.shrink_to_fit();

    // The filter: a bit per slot of keys, set where a keyed group's key falls.
    const int filterBits =
        Log2Above(std::clamp<uint64_t>(uint64_t{written} * kFilterBitsPerGroup, 4096, kMostFilterBits));
    filterShift_ = 64 - filterBits;
    filter_.assign((size_t{1} << filterBits) / 64, 0);
    for (const uint32_t member : members_) {
        const uint64_t slot = Mix(KeyOf(member)) >> filterShift_;
        filter_[slot >> 6] |= uint64_t{1} << (slot & 63);
    }

    // Contents: keyed groups (and the last block when it is not indexed) of equal rolling and strong
    // checksums share one. With one sequential match the key is the rolling checksum alone, so each
    // keyed group is a content of its own.
    const bool lastApart = indexed < blocks;
    contentOf_.assign(written, kNone);
    if (sequential_ == 1) {
        for (uint32_t g = 0; g < written; ++g) contentOf_[g] = g;
        contents_ = written;
        if (lastApart) lastContent_ = contents_++;
        return;
    }
    // Counted into buckets by rolling checksum, as the blocks were above; entry `written` is the
    // last block when it is apart.
    const uint32_t entries = written + (lastApart ? 1 : 0);
    const auto blockOf = [&](uint32_t entry) -> int64_t {
        return entry == written ? blocks - 1 : members_[entry];
    };
    const int contentBits = Log2Above(entries);
    const int contentShift = 64 - contentBits;
    std::vector<uint32_t> starts((size_t{1} << contentBits) + 1, 0);
    const auto bucketOf = [&](uint32_t entry) {
        return Mix(control_.ExpectedRsum(blockOf(entry))) >> contentShift;
    };
    for (uint32_t entry = 0; entry < entries; ++entry) ++starts[bucketOf(entry) + 1];
    for (size_t b = 0; b + 1 < starts.size(); ++b) starts[b + 1] += starts[b];
    std::vector<uint32_t> order(entries);
    {
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (uint32_t entry = 0; entry < entries; ++entry) order[next[bucketOf(entry)]++] = entry;
    }
    const auto sameContent = [&](uint32_t i, uint32_t j) {
        return control_.ExpectedRsum(blockOf(i)) == control_.ExpectedRsum(blockOf(j)) &&
               SameStrong(blockOf(i), blockOf(j));
    };
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
        for (uint32_t at = starts[b]; at < starts[b + 1]; ++at) {
            const uint32_t entry = order[at];
            uint32_t content = kNone;
            // Buckets hold few entries; an earlier one of the same content gave it its number.
            for (uint32_t earlier = starts[b]; earlier < at && content == kNone; ++earlier)
                if (sameContent(order[earlier], entry))
                    content = order[earlier] == written ? lastContent_ : contentOf_[order[earlier]];
            if (content == kNone) content = contents_++;
            (entry == written ? lastContent_ : contentOf_[entry]) = content;
        }
    }
}

uint64_t BlockIndex::KeyOf(int64_t block) const {
    const uint64_t first = control_.ExpectedRsum(block);
    return sequential_ == 1 ? first : first << 32 | control_.ExpectedRsum(block + 1);
}

bool BlockIndex::SameStrong(int64_t i, int64_t j) const {
    const auto si = control_.ExpectedStrongPrefix(i), sj = control_.ExpectedStrongPrefix(j);
    return std::memcmp(si.data(), sj.data(), si.size()) == 0;
}

bool BlockIndex::StrongIs(int64_t block, std::span<const uint8_t> strong) const {
    const auto expected = control_.ExpectedStrongPrefix(block);
    return strong.size() >= expected.size() &&
           std::memcmp(expected.data(), strong.data(), expected.size()) == 0;
}

uint32_t BlockIndex::GroupIndexOf(int64_t block) const {
    const uint64_t key = KeyOf(block);
    const std::span<const uint32_t> candidates = Candidates(key);
    for (size_t i = 0; i < candidates.size(); ++i)
        if (KeyOf(candidates[i]) == key && SameStrong(candidates[i], block))
            return static_cast<uint32_t>(&candidates[i] - members_.data());
    throw Exception("Block " + std::to_string(block) + " is missing from the index");
}

uint32_t BlockIndex::ContentOf(int64_t block) const {
    if (!Indexed(block)) return lastContent_;
    return contentOf_[GroupIndexOf(block)];
}

}  // namespace engine
