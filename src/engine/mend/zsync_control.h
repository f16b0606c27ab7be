// The zsync control file, read from memory: its header (the target's Length and Blocksize, the
// whole target's digests, the block hashes' algorithm and lengths, names and URLs) and its table
// of per-block checksums, and whether a block of a local copy matches its checksums where it
// stands.
//
// The format is zsync's published control-file format (the format document in zsync's
// repository, version 0.8), which the files zsyncmake 0.6.2 makes follow but for one point (2-byte
// rolling checksums, below): "Key: value" lines ended by a line feed, then an empty line, then the
// table, which is binary: for each block in order, the block's rolling checksum and the start of
// its strong hash, with the lengths Hash-Lengths gives (seq_matches,rsum_bytes,strong_bytes) and
// nothing between records. The number of blocks follows from Length and Blocksize.
//
// - The rolling checksum of a block of Blocksize bytes x[0..B-1] is a = sum of x[k] and
//   b = sum of (B - k) * x[k], both modulo 2^16, bytes taken as unsigned; the table stores
//   a << 16 | b big-endian, keeping only its last rsum_bytes bytes. So 3 bytes are a's low byte
//   and b; and 2 bytes are b alone, as every control file zsync 0.6.2 makes and reads holds
//   them, where the published format's text gives the low bytes of a and b instead: the files
//   that exist are 0.6.2's, so they are read as 0.6.2 reads them (tests/test_zsync_control.cpp
//   checks this against control files zsyncmake makes at test time).
// - The strong hash is MD4 unless Strong-Hash-Algorithm names another (MD5, SHA-224), and the
//   table keeps its first strong_bytes bytes (1 up to the digest's size).
// - The last block, when Length is not a multiple of Blocksize, is padded with zero bytes to
//   Blocksize for both checksums (the padding adds nothing to a but counts in b's weights).
// - Without Hash-Lengths, a file means 1 sequential match, 4 rolling checksum bytes and the
//   strong hash whole.
// - The whole target's digest is File-Hash ("SHA-256:hex" or "SHA-1:hex", one per algorithm) or
//   the older SHA-1 header: one of them must be there, since block hashes never prove a file
//   (collisions in them can be made on purpose, in MD4 above all).
// - An empty target has Length 0 and an empty table.
// - A Z-Map2 header (control files made from a gzip file) is followed by its count of 4-byte
//   records inside the header: they are skipped and the header read on; the file then describes
//   the uncompressed content, which its URL lines name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "rtl/exception.h"

namespace engine {
// A control file that is malformed or describes what cannot be checked; the message says which
// field and why.
class EZsyncControlError : public Exception {
    using Exception::Exception;
};

// A digest of the whole target the control file gives.
struct ZsyncFileHash {
    digest::Algorithm Algorithm;
    digest::Digest Value;
};

class ZsyncControl {
public:
    static constexpr int64_t kMaxBlockSize = int64_t{1} << 30;

    // Reads a whole control file. Throws EZsyncControlError ("zsync control file: ...") when the
    // first line is not its zsync header, a required header (Blocksize, Length, a whole-file
    // digest) is missing, a known header is given twice or holds what it may not, the header has
    // no end, or the table is not exactly as long as Length and Blocksize need. Headers it does not
    // know are ignored and named in Ignored(). Allocates at most about as much as the input holds.
    static ZsyncControl Parse(std::span<const uint8_t> bytes);
    // The Length given by the header lines that start holds whole, before the header's end: what
    // the first bytes of a control file say of the size of the file it describes (and so of its
    // own), while the rest has not come. Nothing when no such line holds a size; Parse checks the
    // rest.
    static std::optional<int64_t> DeclaredLength(std::span<const uint8_t> start);

    const std::string& Version() const { return version_; }
    // Empty when not given, and when it is no plain name in a folder (a "/" or "\" in it, or "."
    // or ".."): such a name is ignored, since using it could write outside the folder meant.
    const std::string& Filename() const { return filename_; }
    const std::string& MTime() const { return mtime_; }             // as written; informational only
    const std::vector<std::string>& Urls() const { return urls_; }  // as written, in the file's order
    // What was read but not used, one line each for a user who asks: the headers it does not know
    // (named once each), a Filename that was ignored.
    const std::vector<std::string>& Ignored() const { return ignored_; }

    // Every whole-file digest given, one per algorithm, in the file's order; and the one that
    // proves the mended file: SHA-256 when given, else the strongest of the others.
    const std::vector<ZsyncFileHash>& FileHashes() const { return fileHashes_; }
    const ZsyncFileHash& Proof() const;

    int64_t Length() const { return length_; }
    int64_t BlockSize() const { return blockSize_; }
    int64_t BlockCount() const { return blockCount_; }
    int SeqMatches() const { return seqMatches_; }
    int RsumBytes() const { return rsumBytes_; }
    // The strong hash of the blocks, and how many of its first bytes each record keeps.
    digest::Algorithm StrongAlgorithm() const { return strong_; }
    int ChecksumBytes() const { return checksumBytes_; }

    // Where block i (0 <= i < BlockCount) starts in the target, and how many of the target's
    // bytes it holds: BlockSize, or fewer for the last block.
    int64_t BlockOffset(int64_t block) const { return block * blockSize_; }
    int64_t BlockLength(int64_t block) const;
    // Block i's rolling checksum as the table stores it (its last RsumBytes bytes), and the first
    // ChecksumBytes bytes of its strong hash. A block outside the table throws Exception.
    uint32_t ExpectedRsum(int64_t block) const;
    // A rolling checksum (a << 16 | b) in the form the table stores it, to compare with
    // ExpectedRsum: its last RsumBytes bytes.
    uint32_t StoredRsum(uint32_t rsum) const {
        return rsumBytes_ == 4 ? rsum : rsum & ((uint32_t{1} << (8 * rsumBytes_)) - 1);
    }
    std::span<const uint8_t> ExpectedStrongPrefix(int64_t block) const;

    // Whether local holds exactly block i's bytes as the target has them: BlockLength(i) bytes
    // whose rolling checksum and strong hash (padded as the table's are) agree with the table. A
    // local copy of another length never matches. strong is a hasher of StrongAlgorithm() that
    // the caller keeps, so that checking every block of a file sets none up.
    bool BlockMatches(int64_t block, std::span<const uint8_t> local, digest::Hasher& strong) const;

private:
    ZsyncControl() = default;
    const uint8_t* Record(int64_t block) const;  // throws Exception for a block outside the table

    std::string version_, filename_, mtime_;
    std::vector<std::string> urls_, ignored_;
    std::vector<ZsyncFileHash> fileHashes_;
    size_t proof_ = 0;
    int64_t length_ = 0, blockSize_ = 0, blockCount_ = 0;
    int seqMatches_ = 1, rsumBytes_ = 4, checksumBytes_ = 16;
    digest::Algorithm strong_ = digest::Algorithm::Md4;
    std::vector<uint8_t> table_;
};

// The rolling checksum (a << 16 | b) of a block of blockSize bytes whose first bytes are these and
// the rest zeros; bytes.size() must not exceed blockSize.
uint32_t ZsyncRollingChecksum(std::span<const uint8_t> bytes, int64_t blockSize);

// Checks one block fed in pieces, so that a caller with large blocks need not hold a block
// whole: Start, then Update with the block's local bytes in order, then Matches.
class ZsyncBlockCheck {
public:
    // Both are kept by reference and must outlive the check; strong must hash the control file's
    // StrongAlgorithm() and hold nothing fed since its last Final (a check leaves it so).
    ZsyncBlockCheck(const ZsyncControl& control, digest::Hasher& strong);

    void Start(int64_t block);
    void Update(std::span<const uint8_t> bytes);
    // Whether the bytes fed since Start are exactly the block's, by its checksums. Ends the block.
    bool Matches();

private:
    const ZsyncControl& control_;
    digest::Hasher& strong_;
    bool started_ = false;
    int64_t block_ = 0;
    int64_t fed_ = 0;
    uint32_t a_ = 0, b_ = 0;
};

}  // namespace engine
