// The local file's pieces hashed where they stand against a metalink's piece hashes: which runs of
// pieces are found damaged, for damage patterns and piece lengths, on one thread and on several,
// and a fetched piece's bytes checked against its hash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/local/local_file.h"
#include "engine/mend/piece_scan.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Checks ScanPieces, PieceMatches and PieceStretch on data whose damage is known beforehand. Bytes
// drawn from a generator with a fixed seed stand for the server's file and are the same in each
// run; PiecesOf hashes them piece by piece, and the tests then change or cut a copy. For a scan
// the copy goes to a scratch file, and the stretches ScanPieces returns are compared as text.
// Fetched pieces are checked in memory, with one hasher shared by the calls.
std::vector<uint8_t> Served(size_t size) {
    std::mt19937 random(20240522);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The last hash covers only the bytes that are left, without padding: 2500 bytes in pieces of 1000
// give three hashes, the third over 500 bytes.
MetalinkPieces PiecesOf(const std::vector<uint8_t>& bytes, int64_t length, digest::Algorithm algorithm) {
    MetalinkPieces pieces{algorithm, length, {}};
    for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += length) {
        const size_t count =
            static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(bytes.size()) - at));
        pieces.Hashes.push_back(digest::Hash(algorithm, {bytes.data() + at, count}));
    }
    return pieces;
}

// Both ends are inclusive and a space follows each stretch, so one stretch reads "0-65535 " and no
// stretches give an empty string.
std::string Text(const std::vector<ByteRange>& stretches) {
    std::string text;
    for (const ByteRange& s : stretches) text += std::to_string(s.First) + "-" + std::to_string(s.Last) + " ";
    return text;
}

TEST(PieceScan, FindsTheRunsOfDamagedPiecesOnOneThreadOrMany) {
    constexpr int64_t kSize = 10 * 1000 * 1000 + 777;  // not a whole number of pieces
    const std::vector<uint8_t> served = Served(kSize);
    struct Row {
        const char* what;
        int64_t length;
        // Byte offsets, not piece numbers: 5 * k - 1 is the last byte of piece 4 and 5 * k the
        // first of piece 5, so the expected run is 262144-393215.
        std::vector<int64_t> damagedBytes;
        int64_t localSize;  // -1: the server's
        std::string expected;
    };
    const int64_t k = 65536;
    const std::vector<Row> rows = {
        {"none", k, {}, -1, ""},
        {"one byte", k, {3 * k + 5}, -1, "196608-262143 "},
        {"the first and last bytes", k, {0, kSize - 1}, -1, "0-65535 9961472-10000776 "},
        {"two adjacent pieces make one run", k, {5 * k - 1, 5 * k}, -1, "262144-393215 "},
        {"pieces a task apart", k, {10, 64 * k + 1, 65 * k + 1}, -1, "0-65535 4194304-4325375 "},
        {"pieces longer than a task", 5 << 20, {(5 << 20) + 1}, -1, "5242880-10000776 "},
        {"short pieces", 16, {777, 778, 9000}, 10000, "768-783 8992-9007 "},
        // The piece the local file ends in is not held whole, and neither is any after it.
        {"a shorter local file", k, {100}, 3 * k + 10, "0-65535 "},
        {"a local file ending on a piece's end", k, {}, 3 * k, ""},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> local = served;
        // XOR with a nonzero mask changes the byte whatever its value was. The hashes below still
        // come from the unchanged served bytes, so exactly these pieces differ.
        for (const int64_t at : row.damagedBytes) local[static_cast<size_t>(at)] ^= 0x40;
        if (row.localSize >= 0) local.resize(static_cast<size_t>(row.localSize));
        const MetalinkPieces pieces = PiecesOf(served, row.length, digest::Algorithm::Sha256);
        LocalFile file(WriteScratchFile("local.bin", local), LocalFile::Access::Read);
        for (const int threads : {1, 4}) {
            // Starting at -1 lets a first report of 0 done pass the check in the callback.
            int64_t lastDone = -1, lastTotal = -1;
            const std::vector<ByteRange> found =
                ScanPieces(pieces, kSize, file, static_cast<int64_t>(local.size()), threads,
                           [&](int64_t done, int64_t total) {
                               // Reports may repeat a count but must not go back, on several
                               // threads too.
                               EXPECT_GE(done, lastDone);
                               lastDone = done;
                               lastTotal = total;
                           });
            EXPECT_EQ(Text(found), row.expected) << row.what << " on " << threads << " threads";
            EXPECT_EQ(lastDone, lastTotal) << row.what;
        }
    }
}

TEST(PieceScan, APieceThatEndsWhileItIsReadDiffers) {
    // The file is shorter than the end the caller said: it was cut meanwhile.
    const std::vector<uint8_t> served = Served(3000);
    const MetalinkPieces pieces = PiecesOf(served, 1000, digest::Algorithm::Sha1);
    std::vector<uint8_t> cut(served.begin(), served.begin() + 2500);
    LocalFile file(WriteScratchFile("cut.bin", cut), LocalFile::Access::Read);
    // Pieces 0 and 1 are whole within the 2500 bytes; piece 2 needs 2000-2999 and the read ends
    // after 500. It is reported as damaged up to the end the caller gave, where a scan told the
    // true size would leave it out.
    EXPECT_EQ(Text(ScanPieces(pieces, 3000, file, 3000, 2, {})), "2000-2999 ");
}

TEST(PieceScan, AFetchedPieceMatchesOnlyWithExactlyItsBytes) {
    const std::vector<uint8_t> served = Served(2500);
    const MetalinkPieces pieces = PiecesOf(served, 1000, digest::Algorithm::Sha256);
    digest::Hasher hasher(digest::Algorithm::Sha256);
    const auto piece = [&](size_t first, size_t count) {
        return std::span<const uint8_t>(served.data() + first, count);
    };
    EXPECT_TRUE(PieceMatches(pieces, 2500, 1, piece(1000, 1000), hasher));
    EXPECT_TRUE(PieceMatches(pieces, 2500, 2, piece(2000, 500), hasher));
    EXPECT_FALSE(PieceMatches(pieces, 2500, 2, piece(2000, 499), hasher));
    // The length is right here, so only the hash can tell piece 0's bytes from piece 1's.
    EXPECT_FALSE(PieceMatches(pieces, 2500, 1, piece(0, 1000), hasher));
    std::vector<uint8_t> bad(served.begin() + 1000, served.begin() + 2000);
    bad[999] ^= 1;
    EXPECT_FALSE(PieceMatches(pieces, 2500, 1, bad, hasher));
    // A failed check leaves the hasher ready for the next piece.
    EXPECT_TRUE(PieceMatches(pieces, 2500, 0, piece(0, 1000), hasher));
    EXPECT_EQ(PieceStretch(pieces, 2500, 2).First, 2000);
    EXPECT_EQ(PieceStretch(pieces, 2500, 2).Last, 2499);
}

}  // namespace
