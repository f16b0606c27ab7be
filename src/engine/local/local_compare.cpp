// Matching fetched pieces with local blocks.
#include "engine/local/local_compare.h"

#include <algorithm>

#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
// Walks fetched pieces alongside blocks of a local file and hands the caller stretches of both at
// the same offset. Feed cuts each piece where the block ends and calls Refill when the block is
// used up. Refill notes in stopped_ where and why the local bytes ran out, and from then on Feed
// only counts. LocalFileStopped turns such a note into an error for the caller to throw.
ELocalFileError LocalFileStopped(const LocalFile& file, const LocalStop& stop, const std::string& during) {
    if (stop.IoCode == kIoReadBeyondEnd)
        return ELocalFileError(
            "the local file " + file.ShownPath() + " ended at byte " + IntToStr(stop.Offset) + " " + during,
            stop.IoCode, 0, ELocalFileError::Worded);
    return ELocalFileError(
        "cannot read the local file " + file.ShownPath() + " at byte " + IntToStr(stop.Offset), stop.IoCode,
        0);
}

LocalCompare::LocalCompare(const LocalFile& file, int64_t first, int64_t length, std::vector<uint8_t>* block,
                           size_t blockSize)
    : file_(file),
      first_(first),
      length_(length),
      blockSize_(blockSize),
      sharedBlock_(block),
      blockOffset_(first) {}

bool LocalCompare::Refill() {
    if (stopped_) return false;
    // The fill is zeroed as soon as it is added, so a resize that throws below cannot make the
    // next call add it twice.
    blockOffset_ += static_cast<int64_t>(blockFill_);
    blockFill_ = 0;
    const int64_t left = first_ + length_ - blockOffset_;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(blockSize_)));
    std::vector<uint8_t>& block = Block();
    if (block.size() < want) block.resize(std::min(blockSize_, static_cast<size_t>(length_)));
    try {
        blockFill_ = file_.ReadAt(blockOffset_, block.data(), want);
    } catch (const ELocalFileError& error) {
        // Bytes read before the failure are still matched; stopped_ makes the next call return
        // false.
        blockFill_ = error.Done;
        stopped_ = LocalStop{blockOffset_ + static_cast<int64_t>(error.Done), error.IoCode};
        return blockFill_ > 0;
    }
    if (blockFill_ < want)
        stopped_ = LocalStop{blockOffset_ + static_cast<int64_t>(blockFill_), kIoReadBeyondEnd};
    return blockFill_ > 0;
}

void LocalCompare::Feed(const uint8_t* data, size_t count, const Match& match) {
    // Checked before the loop, so a piece that is too long is refused whole.
    if (static_cast<int64_t>(count) > length_ - received_)
        throw Exception("more bytes came than the " + IntToStr(length_) + " of the range");
    while (count > 0) {
        const int64_t at = first_ + received_;
        if (at >= blockOffset_ + static_cast<int64_t>(blockFill_) && !Refill()) {
            received_ += static_cast<int64_t>(count);  // past the local end: counted, not matched
            return;
        }
        // Not zero when an earlier piece ended inside this block.
        const size_t inBlock = static_cast<size_t>(at - blockOffset_);
        const size_t n = std::min(count, blockFill_ - inBlock);
        match(at, data, Block().data() + inBlock, n);
        data += n;
        count -= n;
        received_ += static_cast<int64_t>(n);
    }
}

void LocalCompare::Release() {
    std::vector<uint8_t>().swap(ownBlock_);
    blockFill_ = 0;
}

}  // namespace engine
