// The zsync control-file reader against control files Debian's zsyncmake made at test time
// (tests/fixtures/zsync_files.py): every block of the unchanged file matches where it stands, a
// changed byte fails exactly its block, the whole file's SHA-1 is the control file's; against
// control files of every published form made here from the format's definitions; and the
// malformed control files it refuses, as one table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/mend/zsync_control.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Tests ZsyncControl on three kinds of input: files a fixture lists, read through MadeFiles; short
// headers over a filler table; and control files that ByDefinition computes from the data. Parse
// turns the bytes into a control object, BlockOf cuts the matching block out of the data, and
// BlockMatches or ZsyncBlockCheck compares the two with a hasher the caller passes in. That hasher
// must be of the control file's strong algorithm. Refusals are checked by the text of the error
// thrown, and headers that are merely skipped by what Ignored returns.
struct MadeFile {
    std::string Name;
    int64_t Size = 0;
    int64_t BlockSize = 0;
    std::string Url;
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Control;
};

// The files the fixture made, read once.
const std::vector<MadeFile>& MadeFiles() {
    // The lambda runs on the first call only, and later calls return the same vector, so tests can
    // hold references into it.
    static const std::vector<MadeFile> files = [] {
        std::vector<MadeFile> made;
        const char* dir = std::getenv("TESSALY_ZSYNC_FILES");
        // Without the variable the list stays empty and the check after the lambda reports it.
        // That check runs on each call, so a test that loops over no files fails instead of
        // passing with nothing tested.
        if (dir == nullptr) return made;
        std::ifstream cases(HostPath(std::string(dir) + "/cases.txt"));
        for (std::string line; std::getline(cases, line);) {
            MadeFile file;
            // The fields are separated by white space, so neither a name nor a URL in cases.txt
            // may contain a space.
            std::istringstream(line) >> file.Name >> file.Size >> file.BlockSize >> file.Url;
            file.Data = ReadWholeFile(HostPath(std::string(dir) + "/" + file.Name + ".bin"));
            file.Control = ReadWholeFile(HostPath(std::string(dir) + "/" + file.Name + ".zsync"));
            made.push_back(std::move(file));
        }
        return made;
    }();
    EXPECT_FALSE(files.empty()) << "the zsync files fixture did not run (TESSALY_ZSYNC_FILES)";
    return files;
}

// The span is a view into data, which must outlive it and hold at least the length the control
// file gives. BlockLength is shorter for a partial last block, which keeps the view inside the
// data: 5000 bytes in blocks of 2048 end with a block of 904.
std::span<const uint8_t> BlockOf(const ZsyncControl& control, const std::vector<uint8_t>& data,
                                 int64_t block) {
    return std::span<const uint8_t>(data).subspan(static_cast<size_t>(control.BlockOffset(block)),
                                                  static_cast<size_t>(control.BlockLength(block)));
}

// The blocks of data that do not match the control file where they stand.
std::vector<int64_t> MismatchedBlocks(const ZsyncControl& control, const std::vector<uint8_t>& data) {
    // One hasher serves all the blocks. It is an MD4, so this helper fits only control files whose
    // strong algorithm is MD4; BlockMatches throws on a hasher of another kind.
    digest::Hasher md4(digest::Algorithm::Md4);
    std::vector<int64_t> mismatched;
    for (int64_t block = 0; block < control.BlockCount(); ++block)
        if (!control.BlockMatches(block, BlockOf(control, data, block), md4)) mismatched.push_back(block);
    return mismatched;
}

TEST(ZsyncControl, ReadsWhatZsyncmakeWrote) {
    std::set<int> rsumLengths;
    for (const MadeFile& file : MadeFiles()) {
        SCOPED_TRACE(file.Name);
        // Stops the test here if the file on disk is not the size listed, because the block views
        // below rely on that size.
        ASSERT_EQ(static_cast<int64_t>(file.Data.size()), file.Size);
        const ZsyncControl control = ZsyncControl::Parse(file.Control);
        EXPECT_FALSE(control.Version().empty());
        EXPECT_EQ(control.Filename(), file.Name + ".bin");
        EXPECT_EQ(control.Urls(), std::vector<std::string>{file.Url});
        EXPECT_FALSE(control.MTime().empty());
        EXPECT_EQ(control.Length(), file.Size);
        EXPECT_EQ(control.BlockSize(), file.BlockSize);
        // Division rounded up, so a partial block counts as one: 5000 bytes in blocks of 2048 give
        // 7047 / 2048 = 3. An empty file gives 0.
        EXPECT_EQ(control.BlockCount(), (file.Size + file.BlockSize - 1) / file.BlockSize);
        EXPECT_EQ(control.Proof().Algorithm, digest::Algorithm::Sha1);
        EXPECT_EQ(control.Proof().Value, digest::Hash(digest::Algorithm::Sha1, file.Data));
        EXPECT_EQ(control.StrongAlgorithm(), digest::Algorithm::Md4);
        EXPECT_EQ(control.Ignored(), std::vector<std::string>{});
        EXPECT_EQ(MismatchedBlocks(control, file.Data), std::vector<int64_t>{});
        // Gathered over all the files and compared once after the loop, since one file shows only
        // one length.
        rsumLengths.insert(control.RsumBytes());

        // The stored rolling checksum is the last RsumBytes bytes of the block's, padded.
        for (int64_t block = 0; block < control.BlockCount(); ++block) {
            // The block size is passed along with the bytes because a short last block is summed
            // as if filled up with zeros to that size.
            const uint64_t full = ZsyncRollingChecksum(BlockOf(control, file.Data, block), file.BlockSize);
            // The mask keeps the low bytes: with RsumBytes 2 it is 0xffff. The shift is done in 64
            // bits because 4 bytes mean shifting by 32, which is undefined for a 32-bit value.
            ASSERT_EQ(full & ((uint64_t{1} << (8 * control.RsumBytes())) - 1), control.ExpectedRsum(block));
        }
    }
    // The cases keep covering every length of rolling checksum zsyncmake writes.
    EXPECT_EQ(rsumLengths, (std::set<int>{2, 3, 4}));
}

TEST(ZsyncControl, AChangedByteFailsExactlyItsBlock) {
    for (const MadeFile& file : MadeFiles()) {
        // An empty file has no byte to change, and Size - 1 would be an offset of -1.
        if (file.Size == 0) continue;
        const ZsyncControl control = ZsyncControl::Parse(file.Control);
        // The first, middle and last bytes; in a file of one byte all three are offset 0, which
        // only repeats the check.
        for (const int64_t at : {int64_t{0}, file.Size / 2, file.Size - 1}) {
            SCOPED_TRACE(file.Name + " changed at " + std::to_string(at));
            std::vector<uint8_t> changed = file.Data;
            changed[static_cast<size_t>(at)] ^= 0x01;
            // Integer division names the block: offset 4999 with blocks of 2048 gives block 2. The
            // comparison is with the whole list, so a mismatch in a neighbouring block fails too.
            EXPECT_EQ(MismatchedBlocks(control, changed), std::vector<int64_t>{at / file.BlockSize});
        }
    }
}

TEST(ZsyncControl, BlocksFedInPiecesAndLocalBlocksOfAnotherLength) {
    digest::Hasher md4(digest::Algorithm::Md4);
    for (const MadeFile& file : MadeFiles()) {
        SCOPED_TRACE(file.Name);
        const ZsyncControl control = ZsyncControl::Parse(file.Control);
        // The check and the BlockMatches calls below are given the same hasher. They take turns:
        // no BlockMatches call falls between a Start and its Matches.
        ZsyncBlockCheck check(control, md4);
        for (int64_t block = 0; block < control.BlockCount(); ++block) {
            const std::span<const uint8_t> bytes = BlockOf(control, file.Data, block);
            check.Start(block);
            // Steps of 1000 do not divide a power of two evenly, so pieces end inside the block:
            // 2048 bytes arrive as 1000, 1000 and 48.
            for (size_t pos = 0; pos < bytes.size(); pos += 1000)
                check.Update(bytes.subspan(pos, std::min<size_t>(1000, bytes.size() - pos)));
            ASSERT_TRUE(check.Matches()) << "block " << block;
        }
        // An empty file has no last block, and the index below would be -1.
        if (control.BlockCount() == 0) continue;
        // The last block one byte short (a truncated copy), and with a zero byte more, which its
        // padding would hide if length did not count (a copy longer than the target).
        const int64_t last = control.BlockCount() - 1;
        const std::span<const uint8_t> lastBytes = BlockOf(control, file.Data, last);
        EXPECT_FALSE(control.BlockMatches(last, lastBytes.first(lastBytes.size() - 1), md4));
        // Only a partial last block has padding. There the added zero stands exactly where padding
        // would, so both hashes come out the same and the length alone gives the copy away. A full
        // block is left out, as one more byte would not fit in it.
        if (control.BlockLength(last) < control.BlockSize()) {
            std::vector<uint8_t> longer(lastBytes.begin(), lastBytes.end());
            longer.push_back(0);
            EXPECT_FALSE(control.BlockMatches(last, longer, md4));
        }
        // An abandoned check leaves nothing behind for the next.
        check.Start(last);
        check.Update(lastBytes.first(1));
        check.Start(last);
        check.Update(lastBytes);
        EXPECT_TRUE(check.Matches());
        EXPECT_TRUE(control.BlockMatches(last, lastBytes, md4));
    }
}

// A control file for 5000 bytes in blocks of 2048 with 2-byte rolling checksums and 3-byte MD4s,
// whose header lines a case replaces.
const char* const kSha1 = "51abaac2b3b3e042f96e3be21f88458b3e230b75";

// The default table is three records of 2 + 3 bytes, which is what 5000 bytes in blocks of 2048
// need. The filler stands for no real data, so these files serve to test reading, not matching.
// The header must bring its own blank line at the end.
std::vector<uint8_t> Control(const std::string& header, size_t tableBytes = 15) {
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), tableBytes, 0x5a);
    return bytes;
}

std::string Header(const std::string& blocksize = "2048", const std::string& length = "5000",
                   const std::string& hashLengths = "2,2,3", const std::string& extra = "") {
    return "zsync: 0.6.2\nFilename: f.bin\nBlocksize: " + blocksize + "\nLength: " + length +
           "\nHash-Lengths: " + hashLengths + "\nURL: f.bin\nSHA-1: " + kSha1 + "\n" + extra + "\n";
}

TEST(ZsyncControl, RefusesMalformedControlFiles) {
    const std::string base = Header();
    // The line is passed with its line feed, or a blank line would be left behind and end the
    // header early. It must occur in base: erase throws out_of_range when find returns npos.
    auto without = [&](const std::string& line) {
        std::string header = base;
        header.erase(header.find(line), line.size());
        return header;
    };
    struct Malformed {
        const char* what;
        std::vector<uint8_t> bytes;
        // Part of the message the error must contain, chosen so that a refusal for some other
        // reason does not pass.
        const char* says;
    };
    // Each case breaks one rule and keeps the rest in order where it matters. With 17 MD5 bytes a
    // record has 2 + 17 = 19 bytes, so the table is 3 * 19 bytes and only the limit on the hash
    // length can refuse it. Blocksize 2147483648 is a power of two and is refused for its size. A
    // Length of 2^63 - 1 in blocks of one byte needs that many records of 20 bytes, a product
    // beyond 64 bits, and still has to end in the message about the table.
    const std::vector<Malformed> cases = {
        {"empty input", {}, "it is empty"},
        {"a web page", Control("<!DOCTYPE html>\n<html>\n\n"), "this is not a zsync control file"},
        {"no zsync header", Control(without("zsync: 0.6.2\n")),
         "the first line \"Filename: f.bin\" is not the zsync header (this is not a zsync control file)"},
        {"the zsync header not first", Control("Filename: f.bin\n" + without("Filename: f.bin\n")),
         "is not the zsync header"},
        {"nothing before the table", Control("\n"), "the zsync header is missing"},
        {"no version", Control("zsync:\n" + without("zsync: 0.6.2\n")), "gives no version"},
        {"no Blocksize", Control(without("Blocksize: 2048\n")), "the Blocksize header is missing"},
        {"no Length", Control(without("Length: 5000\n")), "the Length header is missing"},
        {"no whole-file digest", Control(without("SHA-1: " + std::string(kSha1) + "\n")),
         "it gives no whole-file digest this program can check"},
        {"only an MD5 of the whole file",
         Control(without("SHA-1: " + std::string(kSha1) + "\n") + "File-Hash: MD5:" + std::string(32, '0') +
                 "\n"),
         "it gives no whole-file digest"},
        {"File-Hash without an algorithm",
         Control(Header("2048", "5000", "2,2,3", "File-Hash: " + std::string(kSha1) + "\n")),
         "File-Hash \"51abaac2b3b3e042f96e3be21f88458b3e230b75\" is not \"ALGORITHM:hex\""},
        {"File-Hash SHA-256 of SHA-1's length",
         Control(Header("2048", "5000", "2,2,3", "File-Hash: SHA-256:" + std::string(kSha1) + "\n")),
         "is not 64 hexadecimal digits (a SHA-256)"},
        {"File-Hash SHA-256 twice",
         Control(Header("2048", "5000", "2,2,3",
                        "File-Hash: SHA-256:" + std::string(64, 'a') +
                            "\nFile-Hash: sha-256:" + std::string(64, 'a') + "\n")),
         "File-Hash SHA-256 is given twice"},
        {"File-Hash SHA-1 against the SHA-1 header",
         Control(Header("2048", "5000", "2,2,3", "File-Hash: SHA-1:" + std::string(40, 'b') + "\n")),
         "the SHA-1 header and File-Hash SHA-1 give different digests"},
        {"a strong hash it does not know",
         Control(Header("2048", "5000", "2,2,3", "Strong-Hash-Algorithm: BLAKE3\n")),
         "Strong-Hash-Algorithm \"BLAKE3\" is not a digest this program knows"},
        {"Strong-Hash-Algorithm twice",
         Control(Header("2048", "5000", "2,2,3", "Strong-Hash-Algorithm: MD5\nStrong-Hash-Algorithm: MD5\n")),
         "the Strong-Hash-Algorithm header is given twice"},
        {"more MD5 bytes than MD5 has",
         Control(Header("2048", "5000", "2,2,17", "Strong-Hash-Algorithm: MD5\n"), 3 * 19),
         "is outside 1-2 sequential matches, 1-4 rolling checksum bytes and 1-16 MD5 bytes"},
        {"more SHA-224 bytes than SHA-224 has",
         Control(Header("2048", "5000", "2,2,29", "Strong-Hash-Algorithm: SHA-224\n"), 3 * 31),
         "1-28 SHA-224 bytes"},
        {"a header line without a colon", Control(Header("2048", "5000", "2,2,3", "Junk\n")),
         "header line 8 \"Junk\" is not \"Key: value\""},
        {"Length twice", Control(Header("2048", "5000", "2,2,3", "Length: 5000\n")),
         "Length header is given twice"},
        {"Blocksize not a power of two", Control(Header("3000")), "Blocksize \"3000\" is not a power of two"},
        {"Blocksize 0", Control(Header("0")), "Blocksize \"0\""},
        {"Blocksize 2^31", Control(Header("2147483648")), "Blocksize \"2147483648\""},
        {"Blocksize negative", Control(Header("-2048")), "Blocksize \"-2048\""},
        {"Blocksize with junk", Control(Header("2048x")), "Blocksize \"2048x\""},
        {"Blocksize beyond 64 bits", Control(Header("184467440737095516160")), "Blocksize"},
        {"Length not a number", Control(Header("2048", "5k")), "Length \"5k\" is not a size"},
        {"Length negative", Control(Header("2048", "-1")), "Length \"-1\""},
        {"Length beyond 63 bits", Control(Header("2048", "9223372036854775808")),
         "Length \"9223372036854775808\""},
        {"Hash-Lengths seq_matches 3", Control(Header("2048", "5000", "3,2,3")),
         "Hash-Lengths \"3,2,3\" is outside"},
        {"Hash-Lengths seq_matches 0", Control(Header("2048", "5000", "0,2,3")), "is outside"},
        {"Hash-Lengths rsum_bytes 5", Control(Header("2048", "5000", "1,5,3")), "is outside"},
        {"Hash-Lengths rsum_bytes 0", Control(Header("2048", "5000", "1,0,3")), "is outside"},
        {"Hash-Lengths checksum_bytes 0", Control(Header("2048", "5000", "1,2,0")), "is outside"},
        {"Hash-Lengths checksum_bytes 17", Control(Header("2048", "5000", "1,2,17")), "1-16 MD4 bytes"},
        {"Hash-Lengths of two", Control(Header("2048", "5000", "1,2")), "is not three numbers"},
        {"Hash-Lengths of four", Control(Header("2048", "5000", "1,2,3,4")), "is not three numbers"},
        {"Hash-Lengths empty", Control(Header("2048", "5000", "")), "is not three numbers"},
        {"Hash-Lengths with spaces", Control(Header("2048", "5000", "1, 2, 3")), "is not three numbers"},
        {"the header without end", Control("zsync: 0.6.2\nBlocksize: 2048\nLength: 1\n", 0),
         "the header does not end"},
        {"the header cut inside a line", Control("zsync: 0.6.2\nBlock", 0), "the header does not end"},
        {"the table a byte short", Control(base, 14),
         "the table holds 14 bytes; Length 5000 in blocks of 2048 needs 3"},
        {"the table a byte long", Control(base, 16), "the table holds 1 bytes more than"},
        {"no table", Control(base, 0), "the table holds 0 bytes"},
        {"a Length that needs more blocks than memory holds",
         Control(Header("1", "9223372036854775807", "2,4,16")),
         "needs 9223372036854775807 records of 20 bytes"},
        {"Z-Map2 records past the end", Control(Header("2048", "5000", "2,2,3", "Z-Map2: 5\n"), 3),
         "Z-Map2 says 5 records of 4 bytes, and the file ends before them"},
        {"Z-Map2 without a count", Control(Header("2048", "5000", "2,2,3", "Z-Map2: many\n")),
         "Z-Map2 \"many\" is not a count of records"},
    };
    for (const Malformed& malformed : cases) {
        SCOPED_TRACE(malformed.what);
        try {
            // An exception of another type is not caught below, so it ends the whole test as a
            // failure instead of counting as a refusal.
            ZsyncControl::Parse(malformed.bytes);
            // Records the failure and goes on, so one control file read by mistake does not hide
            // the cases after it.
            ADD_FAILURE() << "was read";
        } catch (const EZsyncControlError& e) {
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the prefix.
            EXPECT_EQ(e.Message().rfind("zsync control file: ", 0), 0u) << e.Message();
            EXPECT_NE(e.Message().find(malformed.says), std::string::npos) << e.Message();
        }
    }
    // The SHA-1 must be 40 hexadecimal digits.
    for (const std::string& sha1 : {std::string(kSha1).substr(1), std::string(kSha1) + "0",
                                    "g" + std::string(kSha1).substr(1), std::string()}) {
        // The variants are 39 digits, 41 digits, 40 characters with a "g" among them, and nothing
        // at all, so both the length and the digits are tested. The rest of the header stays
        // valid.
        std::string header = base;
        header.replace(header.find(kSha1), 40, sha1);
        EXPECT_THROW(ZsyncControl::Parse(Control(header)), EZsyncControlError) << sha1;
    }
}

TEST(ZsyncControl, ReadsWhatTheFormatAllowsBeyondZsyncmakesOwnOutput) {
    // Line ends of CR LF, a header it does not know, URLs in order, no Filename, MTime nor
    // Hash-Lengths (which means 1,4,16: 20-byte records).
    const std::string header = "zsync: 0.9\r\nSHA-1: " + std::string(kSha1) +
                               "\r\nX-Later: what a later version adds\r\nBlocksize: 1024\r\nLength: 2049\r\n"
                               "URL: http://a.invalid/f\r\nURL: f\r\n\r\n";
    // Length 2049 in blocks of 1024 needs three records, and at 20 bytes each the table is 60
    // bytes. A reader that took other defaults would find the table too long or too short and
    // refuse the file.
    const ZsyncControl control = ZsyncControl::Parse(Control(header, 3 * 20));
    EXPECT_EQ(control.Version(), "0.9");
    EXPECT_EQ(control.Filename(), "");
    EXPECT_EQ(control.Urls(), (std::vector<std::string>{"http://a.invalid/f", "f"}));
    EXPECT_EQ(control.Length(), 2049);
    EXPECT_EQ(control.BlockSize(), 1024);
    EXPECT_EQ(control.BlockCount(), 3);
    // Two full blocks cover 2048 bytes, which leaves a single byte for the third.
    EXPECT_EQ(control.BlockLength(2), 1);
    EXPECT_EQ(control.SeqMatches(), 1);
    EXPECT_EQ(control.RsumBytes(), 4);
    EXPECT_EQ(control.ChecksumBytes(), 16);
    // The filler 0x5a fills all four bytes of the checksum, so this shows its width but says
    // nothing about byte order; the tests with computed tables cover that.
    EXPECT_EQ(control.ExpectedRsum(1), 0x5a5a5a5au);
    EXPECT_EQ(control.ExpectedStrongPrefix(2).size(), 16u);
    EXPECT_EQ(control.Proof().Value.Hex(), kSha1);
    // An unknown header is no error, but it must leave a note.
    EXPECT_EQ(control.Ignored(),
              std::vector<std::string>{"the header \"X-Later\" was ignored: this program does not know it"});
    // Valid blocks are 0 to 2, so 3 is the first index past the table. Both ends of the range must
    // throw rather than read outside the records.
    EXPECT_THROW(control.ExpectedRsum(3), Exception);
    EXPECT_THROW(control.ExpectedStrongPrefix(-1), Exception);
}

// A control file for data made here from the format's definitions: the rolling checksum's last
// rsumBytes bytes and the strong hash's first strongBytes bytes of every block padded with zeros.
// strongBytes 0 leaves Hash-Lengths out (the defaults: 4 and the whole digest); header lines are
// put after Length.
std::vector<uint8_t> ByDefinition(const std::vector<uint8_t>& data, int64_t blockSize,
                                  digest::Algorithm strong, int rsumBytes, int strongBytes,
                                  const std::string& lines) {
    // The caller's lines go in as they are, so each must end with a line feed. They must also
    // bring a whole-file digest, because nothing here adds one and Parse refuses a file without
    // it.
    std::string header = "zsync: 0.8.0\nBlocksize: " + std::to_string(blockSize) +
                         "\nLength: " + std::to_string(data.size()) + "\n" + lines;
    // Without the header a reader assumes 4 rolling bytes, yet the loop below still writes
    // rsumBytes of them. A caller that passes strongBytes 0 must therefore pass rsumBytes 4, or
    // the records will not have the size the reader expects.
    if (strongBytes > 0)
        header += "Hash-Lengths: 2," + std::to_string(rsumBytes) + "," + std::to_string(strongBytes) + "\n";
    else
        strongBytes = static_cast<int>(digest::DigestSize(strong));
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // The blank line that ends the header; the table starts right after it.
    bytes.push_back('\n');
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(blockSize)) {
        std::vector<uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      data.size(), at + static_cast<size_t>(blockSize))));
        // Fills a short last block with zeros to the full size, which changes the weights in b as
        // well as the strong hash. Full blocks stay as they are.
        block.resize(static_cast<size_t>(blockSize), 0);
        // Both sums may wrap at 2^32 without harm: only their low 16 bits are used, and 2^16
        // divides 2^32.
        uint32_t a = 0, b = 0;
        for (size_t k = 0; k < block.size(); ++k) {
            a += block[k];
            // The first byte weighs the block size and the last weighs 1. For a block of the two
            // bytes 1 and 2, a is 3 and b is 2 * 1 + 1 * 2 = 4.
            b += static_cast<uint32_t>(block.size() - k) * block[k];
        }
        // The plain sum takes the high half and the weighted sum the low half, so a = 3 and b = 4
        // give 0x00030004.
        const uint32_t rsum = (a & 0xffff) << 16 | (b & 0xffff);
        // Writes the low rsumBytes bytes, highest first: 0x00030004 cut to 3 bytes is stored as 03
        // 00 04. Cut to 2 bytes, only the weighted sum is left.
        for (int i = rsumBytes - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(rsum >> (8 * i)));
        const digest::Digest hash = digest::Hash(strong, block);
        // Takes the front of the digest, while the rolling checksum above keeps its end.
        // strongBytes must not exceed the digest's size, or the copy would run past it.
        bytes.insert(bytes.end(), hash.Bytes().begin(), hash.Bytes().begin() + strongBytes);
    }
    return bytes;
}

TEST(ZsyncControl, ReadsEveryPublishedForm) {
    std::vector<uint8_t> data(10000);
    // i * 131 alone repeats every 256 bytes, which would make all the full blocks of 1024
    // identical. The slowly growing i / 251 makes them differ, so a record read from the wrong
    // place does not match by accident.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 251);
    using digest::Algorithm;
    const std::string sha1 = digest::Hash(Algorithm::Sha1, data).Hex();
    const std::string sha256 = digest::Hash(Algorithm::Sha256, data).Hex();
    struct Form {
        const char* what;
        Algorithm strong;
        int rsumBytes, strongBytes;  // strongBytes 0: no Hash-Lengths
        std::string lines;
        // The algorithm Proof must choose. Where a form gives both SHA-1 and SHA-256 the expected
        // choice is SHA-256, whichever of them comes first in the header.
        Algorithm proof;
    };
    const std::vector<Form> forms = {
        {"zsync 0.6.2's: MD4, the SHA-1 header", Algorithm::Md4, 2, 3, "SHA-1: " + sha1 + "\n",
         Algorithm::Sha1},
        {"MD4 named, rolling 3", Algorithm::Md4, 3, 16,
         "Strong-Hash-Algorithm: MD4\nFile-Hash: SHA-256:" + sha256 + "\n", Algorithm::Sha256},
        {"MD5, rolling 4, one byte of it", Algorithm::Md5, 4, 1,
         "Strong-Hash-Algorithm: MD5\nFile-Hash: SHA-1:" + sha1 + "\n", Algorithm::Sha1},
        {"SHA-224 whole, no Hash-Lengths", Algorithm::Sha224, 4, 0,
         "Strong-Hash-Algorithm: SHA-224\nFile-Hash: SHA-256:" + sha256 + "\n", Algorithm::Sha256},
        {"SHA-224 cut, both digests and Safe", Algorithm::Sha224, 2, 20,
         "Strong-Hash-Algorithm: SHA-224\nSHA-1: " + sha1 + "\nFile-Hash: SHA-256:" + sha256 +
             "\nSafe: Strong-Hash-Algorithm,File-Hash\n",
         Algorithm::Sha256},
        {"the digests in lower case", Algorithm::Md5, 3, 16,
         "Strong-Hash-Algorithm: md5\nFile-Hash: sha-256:" + sha256 + "\nFile-Hash: sha-1:" + sha1 + "\n",
         Algorithm::Sha256},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        const ZsyncControl control = ZsyncControl::Parse(
            ByDefinition(data, 1024, form.strong, form.rsumBytes, form.strongBytes, form.lines));
        EXPECT_EQ(control.StrongAlgorithm(), form.strong);
        // With no Hash-Lengths line the reader must arrive at the defaults by itself, and the
        // checksum length then depends on the strong algorithm.
        EXPECT_EQ(control.RsumBytes(), form.strongBytes == 0 ? 4 : form.rsumBytes);
        EXPECT_EQ(control.ChecksumBytes(), form.strongBytes == 0
                                               ? static_cast<int>(digest::DigestSize(form.strong))
                                               : form.strongBytes);
        EXPECT_EQ(control.Proof().Algorithm, form.proof);
        EXPECT_EQ(control.Proof().Value, digest::Hash(form.proof, data));
        // Nothing in these forms may be reported as unknown, including the Safe header and names
        // in lower case.
        EXPECT_EQ(control.Ignored(), std::vector<std::string>{});
        digest::Hasher strong(form.strong);
        std::vector<uint8_t> changed = data;
        // Offset 5000 lies in block 5000 / 1024 = 4, the one block expected to mismatch below.
        changed[5000] ^= 0x80;
        std::vector<int64_t> mismatched;
        for (int64_t block = 0; block < control.BlockCount(); ++block) {
            EXPECT_TRUE(control.BlockMatches(block, BlockOf(control, data, block), strong)) << block;
            if (!control.BlockMatches(block, BlockOf(control, changed, block), strong))
                mismatched.push_back(block);
        }
        EXPECT_EQ(mismatched, std::vector<int64_t>{4});
        // Picks an algorithm that differs from the form's own in each case. A hasher of the wrong
        // kind must throw, since a plain false would look like damaged data.
        digest::Hasher other(form.strong == Algorithm::Md4 ? Algorithm::Md5 : Algorithm::Md4);
        EXPECT_THROW(control.BlockMatches(0, BlockOf(control, data, 0), other), Exception);
    }
}

TEST(ZsyncControl, SkipsTheGzipMapAndIgnoresWhatItNeedNotUse) {
    // 3000 bytes in blocks of 1024 give three blocks, the last with 952 bytes.
    std::vector<uint8_t> data(3000, 7);
    const std::string sha1 = digest::Hash(digest::Algorithm::Sha1, data).Hex();
    // The map's records hold a line feed, a colon and an empty line's bytes: they are no header.
    const std::string map("\n\nZ:\n\r\n\0\0", 8);
    // The map stands in the middle of the header, directly after its own line, and more headers
    // follow. A reader that skipped the wrong number of bytes would lose the URL or the SHA-1, or
    // take a blank line in the map for the header's end.
    const std::string lines =
        "Filename: ../../etc/passwd\nZ-URL: f.gz\nZ-Map2: 2\n" + map +
        "URL: f\nRecompress: gzip -9\nX-New: 1\nX-New: 2\nFile-Hash: BLAKE3:00\nSHA-1: " + sha1 + "\n";
    const ZsyncControl control =
        ZsyncControl::Parse(ByDefinition(data, 1024, digest::Algorithm::Md4, 4, 16, lines));
    EXPECT_EQ(control.Urls(), std::vector<std::string>{"f"});
    EXPECT_EQ(control.Filename(), "");
    EXPECT_EQ(control.Proof().Value.Hex(), sha1);
    // The order counts, as whole lists are compared: the note on Filename comes last although that
    // line is first in the header. X-New appears twice and is noted once. An unknown File-Hash is
    // only noted, while an unknown strong hash is refused, because the SHA-1 still proves the
    // file.
    EXPECT_EQ(control.Ignored(),
              (std::vector<std::string>{
                  "the header \"Recompress\" was ignored: this program does not know it",
                  "the header \"X-New\" was ignored: this program does not know it",
                  "File-Hash \"BLAKE3\" was ignored: this program does not know that digest",
                  "Filename \"../../etc/passwd\" was ignored: it is not a plain name of a file in a "
                  "folder",
              }));
    digest::Hasher md4(digest::Algorithm::Md4);
    // Matching blocks show that the table was found at the right place after the map.
    for (int64_t block = 0; block < control.BlockCount(); ++block)
        EXPECT_TRUE(control.BlockMatches(block, BlockOf(control, data, block), md4));
    // Names that stay in their folder are kept; others are not.
    for (const char* name : {"f.iso", "..iso", "a b"})
        EXPECT_EQ(
            ZsyncControl::Parse(ByDefinition(data, 1024, digest::Algorithm::Md4, 4, 16,
                                             std::string("Filename: ") + name + "\nSHA-1: " + sha1 + "\n"))
                .Filename(),
            name);
    // A name with a slash or backslash, or one that is only dots, could lead out of the folder.
    // The control file is still read and only the name is dropped, unlike "..iso" above, which
    // merely starts with dots.
    for (const char* name : {"a/b", "a\\b", "..", ".", "/f"})
        EXPECT_EQ(
            ZsyncControl::Parse(ByDefinition(data, 1024, digest::Algorithm::Md4, 4, 16,
                                             std::string("Filename: ") + name + "\nSHA-1: " + sha1 + "\n"))
                .Filename(),
            "")
            << name;
}

TEST(ZsyncControl, SaysTheLengthItsFirstLinesGiveBeforeTheRestHasCome) {
    // Takes a string view so that one helper serves both the short literals and the binary control
    // files, whose tables may contain zero bytes.
    const auto declared = [](std::string_view text) {
        return ZsyncControl::DeclaredLength(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    for (const MadeFile& file : MadeFiles()) {
        SCOPED_TRACE(file.Name);
        const std::string_view text(reinterpret_cast<const char*>(file.Control.data()), file.Control.size());
        // The + 1 steps over the line feed before "Length: ", so the search finds the one that
        // ends the Length line and not the one that starts it.
        const size_t lineEnd = text.find('\n', text.find("\nLength: ") + 1);
        // A value without its line feed may still be growing: "Length: 50" could be the start of
        // "Length: 5000", and answering 50 would be wrong.
        EXPECT_EQ(declared(text.substr(0, lineEnd)), std::nullopt);  // the line has not ended
        // One byte more, the line feed itself, is enough to give the answer.
        EXPECT_EQ(declared(text.substr(0, lineEnd + 1)), file.Size);
        EXPECT_EQ(declared(text), file.Size);
    }
    struct Row {
        const char* text;
        std::optional<int64_t> length;
    };
    // No row is a complete control file, and none may throw: a length that is absent or unreadable
    // is nullopt. The key has to match from the start of its line, so "X-Length" does not count,
    // and a carriage return before the line feed is not part of the value.
    const Row rows[] = {
        {"zsync: 0.6.2\r\nLength: 7\r\n", 7},
        {"", std::nullopt},
        {"zsync: 0.6.2\n\nLength: 7\n", std::nullopt},  // past the header's end: the table's bytes
        {"Length: seven\n", std::nullopt},
        {"X-Length: 7\n", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(declared(row.text), row.length) << row.text;
}

}  // namespace
