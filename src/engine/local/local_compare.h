// Fetched bytes that arrive in pieces, matched with the local file's bytes at the same offsets,
// which are read a block at a time as the pieces come. Where the local file ends (or cannot be
// read) inside the range, matching stops there and the rest is only counted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/local/local_file.h"

namespace engine {
// Where the local file stopped a comparison short of the range's end: its end (IoCode
// kIoReadBeyondEnd, "Read beyond end of file") or a read that failed there (the read's code).
struct LocalStop {
    int64_t Offset = 0;
    int IoCode = 0;
};

// The failure a comparison the local file stopped short is, said the one way every job says it:
// "the local file PATH ended at byte N <during>" (its end), or "cannot read the local file PATH at
// byte N" with the read's code. during: "during the check", "while it was compared"...
ELocalFileError LocalFileStopped(const LocalFile& file, const LocalStop& stop, const std::string& during);

class LocalCompare {
public:
    static constexpr size_t kBlock = 256 * 1024;
    // A piece of fetched bytes and the local bytes at its offset.
    using Match =
        std::function<void(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count)>;

    // The local file is read blockSize bytes at a time. block, when given, holds the local bytes
    // instead of a buffer of the comparison's own: one that outlives it, so that a run of short
    // comparisons reads into the same memory (it is grown when a comparison needs more, never
    // shrunk).
    LocalCompare(const LocalFile& file, int64_t first, int64_t length, std::vector<uint8_t>* block = nullptr,
                 size_t blockSize = kBlock);

    // Matches the next count fetched bytes. More bytes than the range holds fail.
    void Feed(const uint8_t* data, size_t count, const Match& match);
    int64_t First() const { return first_; }
    int64_t Length() const { return length_; }
    int64_t Received() const { return received_; }
    const std::optional<LocalStop>& Stopped() const { return stopped_; }
    // Frees the comparison's own buffer; a block given to it stays as it is.
    void Release();

private:
    // Reads the next block of the local file; false when it stopped.
    bool Refill();

    const LocalFile& file_;
    const int64_t first_;
    const int64_t length_;
    const size_t blockSize_;
    int64_t received_ = 0;
    std::vector<uint8_t>& Block() { return sharedBlock_ != nullptr ? *sharedBlock_ : ownBlock_; }

    std::vector<uint8_t> ownBlock_;
    std::vector<uint8_t>* sharedBlock_;
    int64_t blockOffset_ = 0;  // the file offset of Block()[0]
    size_t blockFill_ = 0;     // bytes of Block() read
    std::optional<LocalStop> stopped_;
};

}  // namespace engine
