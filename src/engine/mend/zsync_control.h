// The zsync control file, read from memory: its header (the target's Length and Blocksize, the
// SHA-1 of the whole target, the checksum lengths, names and URLs) and its table of per-block
// checksums, and whether a block of a local copy matches its checksums where it stands.
//
// The format: "Key: value" lines ended by a line feed, then an empty line, then the table, which
// is binary: for each block in order, the block's rolling checksum and the start of its MD4, with
// the lengths Hash-Lengths gives (seq_matches,rsum_bytes,checksum_bytes) and nothing between
// records. The number of blocks follows from Length and Blocksize.
//
// Facts established against Debian's zsyncmake 0.6.2 (tests/test_zsync_control.cpp checks them
// against control files it makes at test time):
// - The rolling checksum of a block of Blocksize bytes x[0..B-1] is a = sum of x[k] and
//   b = sum of (B - k) * x[k], both modulo 2^16, bytes taken as unsigned; the table stores
//   a << 16 | b big-endian, keeping only its last rsum_bytes bytes (so 2 bytes are b alone).
// - The last block, when Length is not a multiple of Blocksize, is padded with zero bytes to
//   Blocksize for both checksums (the padding adds nothing to a but counts in b's weights).
// - An empty target has Length 0 and an empty table.
// - Blocksize is a power of two from 1 to 2^30 (zsyncmake refuses others); Hash-Lengths stays
//   within 1-2, 1-4 and 3-16, the documented ranges; without Hash-Lengths a file means 1,4,16.
// - A control file made from a gzip file describes its uncompressed content and carries a
//   Z-Map2 header followed by binary data inside the header: such files are refused, since
//   they cannot check the file they name in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "rtl/exception.h"

namespace engine {
// A control file that is malformed or describes what cannot be checked; the message says why.
class EZsyncControlError : public Exception {
    using Exception::Exception;
};

class ZsyncControl {
public:
    static constexpr int64_t kMaxBlockSize = int64_t{1} << 30;

    // Reads a whole control file. Throws EZsyncControlError ("zsync control file: ...") when a
    // required header (zsync, Blocksize, Length, SHA-1) is missing, a known header is given twice
    // or holds what it may not, the header has no end, or the table is not exactly as long as
    // Length and Blocksize need. Unknown headers are ignored. Allocates at most about as much as
    // the input holds.
    static ZsyncControl Parse(std::span<const uint8_t> bytes);
    // The Length given by the header lines that start holds whole, before the header's end: what
    // the first bytes of a control file say of the size of the file it describes (and so of its
    // own), while the rest has not come. Nothing when no such line holds a size; Parse checks the
    // rest.
    static std::optional<int64_t> DeclaredLength(std::span<const uint8_t> start);

    const std::string& Version() const { return version_; }
    const std::string& Filename() const { return filename_; }       // empty when not given
    const std::string& MTime() const { return mtime_; }             // as written; informational only
    const std::vector<std::string>& Urls() const { return urls_; }  // in the file's order
    const digest::Digest& Sha1() const { return sha1_; }            // of the whole target

    int64_t Length() const { return length_; }
    int64_t BlockSize() const { return blockSize_; }
    int64_t BlockCount() const { return blockCount_; }
    int SeqMatches() const { return seqMatches_; }
    int RsumBytes() const { return rsumBytes_; }
    int ChecksumBytes() const { return checksumBytes_; }

    // Where block i (0 <= i < BlockCount) starts in the target, and how many of the target's
    // bytes it holds: BlockSize, or fewer for the last block.
    int64_t BlockOffset(int64_t block) const { return block * blockSize_; }
    int64_t BlockLength(int64_t block) const;
    // Block i's rolling checksum as the table stores it (its last RsumBytes bytes), and the first
    // ChecksumBytes bytes of its MD4. A block outside the table throws Exception.
    uint32_t ExpectedRsum(int64_t block) const;
    // A rolling checksum (a << 16 | b) in the form the table stores it, to compare with
    // ExpectedRsum: its last RsumBytes bytes.
    uint32_t StoredRsum(uint32_t rsum) const {
        return rsumBytes_ == 4 ? rsum : rsum & ((uint32_t{1} << (8 * rsumBytes_)) - 1);
    }
    std::span<const uint8_t> ExpectedMd4Prefix(int64_t block) const;

    // Whether local holds exactly block i's bytes as the target has them: BlockLength(i) bytes
    // whose rolling checksum and MD4 (padded as the table's are) agree with the table. A local
    // copy of another length never matches. md4 is a hasher of MD4 that the caller keeps, so that
    // checking every block of a file sets none up.
    bool BlockMatches(int64_t block, std::span<const uint8_t> local, digest::Hasher& md4) const;

private:
    ZsyncControl() = default;
    const uint8_t* Record(int64_t block) const;  // throws Exception for a block outside the table

    std::string version_, filename_, mtime_;
    std::vector<std::string> urls_;
    digest::Digest sha1_;
    int64_t length_ = 0, blockSize_ = 0, blockCount_ = 0;
    int seqMatches_ = 1, rsumBytes_ = 4, checksumBytes_ = 16;
    std::vector<uint8_t> table_;
};

// The rolling checksum (a << 16 | b) of a block of blockSize bytes whose first bytes are these and
// the rest zeros; bytes.size() must not exceed blockSize.
uint32_t ZsyncRollingChecksum(std::span<const uint8_t> bytes, int64_t blockSize);

// Checks one block fed in pieces, so that a caller with large blocks need not hold a block
// whole: Start, then Update with the block's local bytes in order, then Matches.
class ZsyncBlockCheck {
public:
    // Both are kept by reference and must outlive the check; md4 must hash MD4 and hold nothing
    // fed since its last Final (a check leaves it so).
    ZsyncBlockCheck(const ZsyncControl& control, digest::Hasher& md4);

    void Start(int64_t block);
    void Update(std::span<const uint8_t> bytes);
    // Whether the bytes fed since Start are exactly the block's, by its checksums. Ends the block.
    bool Matches();

private:
    const ZsyncControl& control_;
    digest::Hasher& md4_;
    bool started_ = false;
    int64_t block_ = 0;
    int64_t fed_ = 0;
    uint32_t a_ = 0, b_ = 0;
};

}  // namespace engine
