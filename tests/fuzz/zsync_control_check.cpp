// Checks the control-file reader: a refusal is an EZsyncControlError with the reader's prefix and
// nothing else escapes; a control file it reads has a power-of-two block size within its limits,
// a block count that covers Length, checksums of the lengths Hash-Lengths gives, a whole-file
// digest that can prove a file, block checks that agree with the checksums worked out here, and
// it reads back the same when written again.
#include "zsync_control_check.h"

#include <algorithm>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/zsync_control.h"

using namespace engine;

namespace {

// Blocks whose checks are tried, and the largest block size for which they are (padding a
// larger one costs the fuzzer time and finds nothing more).
constexpr int64_t kCheckedBlocks = 4;
constexpr int64_t kMaxCheckedBlockSize = 65536;

// Builds the text header from the control's own getters, then the binary table: for each block its
// rolling checksum, directly followed by its strong hash prefix, with nothing between blocks.
std::vector<uint8_t> Written(const ZsyncControl& control) {
    std::string header = "zsync: " + control.Version() + "\n";
    // An empty Filename or MTime gets no line at all, so it has to read back as empty.
    if (!control.Filename().empty()) header += "Filename: " + control.Filename() + "\n";
    if (!control.MTime().empty()) header += "MTime: " + control.MTime() + "\n";
    header +=
        std::string("Strong-Hash-Algorithm: ") + digest::AlgorithmName(control.StrongAlgorithm()) + "\n";
    header += "Blocksize: " + std::to_string(control.BlockSize()) +
              "\nLength: " + std::to_string(control.Length()) +
              "\nHash-Lengths: " + std::to_string(control.SeqMatches()) + "," +
              std::to_string(control.RsumBytes()) + "," + std::to_string(control.ChecksumBytes()) + "\n";
    for (const std::string& url : control.Urls()) header += "URL: " + url + "\n";
    for (const ZsyncFileHash& hash : control.FileHashes())
        header += std::string("File-Hash: ") + digest::AlgorithmName(hash.Algorithm) + ":" +
                  hash.Value.Hex() + "\n";
    // The line before already ended, so this makes the empty line that parts the header from the
    // table.
    header += "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (int64_t block = 0; block < control.BlockCount(); ++block) {
        const uint32_t rsum = control.ExpectedRsum(block);
        // Highest kept byte first: with 2 bytes, 0x1234 is written as 0x12, then 0x34.
        for (int i = control.RsumBytes() - 1; i >= 0; --i)
            bytes.push_back(static_cast<uint8_t>(rsum >> (8 * i)));
        const std::span<const uint8_t> strong = control.ExpectedStrongPrefix(block);
        bytes.insert(bytes.end(), strong.begin(), strong.end());
    }
    return bytes;
}

std::string Same(const ZsyncControl& a, const ZsyncControl& b) {
    if (a.Version() != b.Version() || a.Filename() != b.Filename() || a.MTime() != b.MTime() ||
        a.Urls() != b.Urls())
        return "the names read back differently";
    if (a.Length() != b.Length() || a.BlockSize() != b.BlockSize() || a.BlockCount() != b.BlockCount() ||
        a.SeqMatches() != b.SeqMatches() || a.RsumBytes() != b.RsumBytes() ||
        a.ChecksumBytes() != b.ChecksumBytes() || a.StrongAlgorithm() != b.StrongAlgorithm())
        return "the sizes read back differently";
    if (a.FileHashes().size() != b.FileHashes().size() || a.Proof().Algorithm != b.Proof().Algorithm ||
        !(a.Proof().Value == b.Proof().Value))
        return "the whole-file digests read back differently";
    // The block counts were found equal above, so every block number here is valid for b as well.
    for (int64_t block = 0; block < a.BlockCount(); ++block) {
        const std::span<const uint8_t> x = a.ExpectedStrongPrefix(block), y = b.ExpectedStrongPrefix(block);
        // With both ends of both ranges given, std::equal also tells prefixes of different lengths
        // apart.
        if (a.ExpectedRsum(block) != b.ExpectedRsum(block) ||
            !std::equal(x.begin(), x.end(), y.begin(), y.end()))
            return "block " + std::to_string(block) + "'s checksums read back differently";
    }
    return "";
}

// Whether bytes match block's checksums, worked out here from the format's definition.
bool MatchesByDefinition(const ZsyncControl& control, int64_t block, std::span<const uint8_t> bytes) {
    // A local block of the wrong length is no match whatever it holds, so padding cannot make a
    // short one pass.
    if (static_cast<int64_t>(bytes.size()) != control.BlockLength(block)) return false;
    std::vector<uint8_t> padded(bytes.begin(), bytes.end());
    // The last block may be shorter than the rest and is filled with zeros to the full block size
    // before both sums. CheckRead has already made sure that its length is at most the block size,
    // so this does not cut anything off.
    padded.resize(static_cast<size_t>(control.BlockSize()), 0);
    uint32_t a = 0, b = 0;
    for (size_t k = 0; k < padded.size(); ++k) {
        a += padded[k];
        // The first byte weighs the full block size and the last weighs 1. For the bytes 1, 2, 3,
        // 4, a is 10 and b is 4 + 6 + 6 + 4 = 20. Wrapping at 32 bits does no harm, as only the
        // low 16 bits of each sum are used.
        b += static_cast<uint32_t>(padded.size() - k) * padded[k];
    }
    const uint64_t rsum = uint64_t{(a & 0xffff) << 16 | (b & 0xffff)};
    // Keeps the low RsumBytes bytes: from 0x000A0014, 2 bytes leave 0x0014, which is b alone. The
    // shift is done in 64 bits because 4 bytes make it 32, which a 32-bit value cannot be shifted
    // by.
    const uint64_t kept = (uint64_t{1} << (8 * control.RsumBytes())) - 1;
    const digest::Digest strong = digest::Hash(control.StrongAlgorithm(), padded);
    const std::span<const uint8_t> expected = control.ExpectedStrongPrefix(block);
    // The stored prefix sets how many bytes are compared. It is no longer than the digest, since
    // CheckRead tests ChecksumBytes against DigestSize first.
    return (rsum & kept) == control.ExpectedRsum(block) &&
           std::equal(expected.begin(), expected.end(), strong.Bytes().begin());
}

// The order matters: the block size is proved before it divides, the Hash-Lengths before they
// serve as shift counts, and the table's size before the loops over the blocks.
std::string CheckRead(const ZsyncControl& control, const uint8_t* data, size_t size) {
    const int64_t blockSize = control.BlockSize();
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1536 & 1535
    // is 1024.
    if (blockSize < 1 || blockSize > ZsyncControl::kMaxBlockSize || (blockSize & (blockSize - 1)) != 0)
        return "Blocksize " + std::to_string(blockSize) + " was taken";
    // A remainder adds one block: Length 10 in blocks of 4 needs 2 + 1 = 3, and Length 0 needs
    // none.
    if (control.Length() < 0 ||
        control.BlockCount() != control.Length() / blockSize + (control.Length() % blockSize != 0))
        return "the block count does not cover Length";
    if (control.SeqMatches() < 1 || control.SeqMatches() > 2 || control.RsumBytes() < 1 ||
        control.RsumBytes() > 4 || control.ChecksumBytes() < 1 ||
        control.ChecksumBytes() > static_cast<int>(digest::DigestSize(control.StrongAlgorithm())))
        return "Hash-Lengths outside their ranges were taken";
    const ZsyncFileHash& proof = control.Proof();
    if (proof.Value.Size() != digest::DigestSize(proof.Algorithm)) return "the proof is not a whole digest";
    if (proof.Algorithm == digest::Algorithm::Md4 || proof.Algorithm == digest::Algorithm::Md5)
        return "a digest whose collisions are made at will was taken as the proof";
    if (control.Version().empty()) return "no version was taken";
    // Each block takes RsumBytes + ChecksumBytes in the table, so 3 blocks of 2 + 5 need 21 bytes.
    // This also bounds the loops below by the input's size, whatever Length the header claims.
    if (static_cast<uint64_t>(control.BlockCount()) *
            static_cast<uint64_t>(control.RsumBytes() + control.ChecksumBytes()) >
        size)
        return "the table is larger than the input";

    digest::Hasher strong(control.StrongAlgorithm());
    for (int64_t block = 0; block < control.BlockCount(); ++block) {
        const int64_t length = control.BlockLength(block);
        if (length < 1 || length > blockSize || control.BlockOffset(block) + length > control.Length())
            return "block " + std::to_string(block) + " does not lie within Length";
        if (control.ExpectedStrongPrefix(block).size() != static_cast<size_t>(control.ChecksumBytes()))
            return "a strong hash prefix of another length";
        // With all 4 bytes kept there is nothing above them to test, and shifting a 32-bit value
        // by 32 would be undefined.
        if (control.RsumBytes() < 4 && control.ExpectedRsum(block) >> (8 * control.RsumBytes()) != 0)
            return "a rolling checksum longer than its bytes";
        // The input's own bytes as local blocks: the check agrees with the definition.
        if (block < kCheckedBlocks && blockSize <= kMaxCheckedBlockSize) {
            // Taken from the start of the input, header included, and shorter than the block when
            // the input is. A match is not expected; the two answers only have to be equal.
            const size_t take = std::min(size, static_cast<size_t>(length));
            const std::span<const uint8_t> local(data, take);
            if (control.BlockMatches(block, local, strong) != MatchesByDefinition(control, block, local))
                return "block " + std::to_string(block) + "'s check disagrees with its checksums";
        }
    }
    const std::vector<uint8_t> written = Written(control);
    try {
        // Only the reader's own refusal is caught here; any other standard exception passes to
        // CheckZsyncControl, which reports it as a failure after reading.
        return Same(control, ZsyncControl::Parse(written));
    } catch (const EZsyncControlError& e) {
        return "what was read, written again, was refused: " + e.Message();
    }
}

}  // namespace

std::string CheckZsyncControl(const uint8_t* data, size_t size) {
    std::optional<ZsyncControl> control;
    try {
        control.emplace(ZsyncControl::Parse(std::span<const uint8_t>(data, size)));
    } catch (const EZsyncControlError& e) {
        if (e.Message().rfind("zsync control file: ", 0) != 0)
            return "a refusal without the prefix: " + e.Message();
        return "";
    } catch (const std::exception& e) {
        return std::string("another failure: ") + e.what();
    }
    // The file has been accepted by now, so no exception counts as a proper refusal any more.
    try {
        return CheckRead(*control, data, size);
    } catch (const std::exception& e) {
        return std::string("a failure after reading: ") + e.what();
    }
}
