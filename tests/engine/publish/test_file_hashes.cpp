// The one-pass hashing of a file for publishing, against the same hashes worked out one at a time
// from the definitions: whole-file digests, zsync block records, pieces, for sizes around the
// reader's chunks, pieces and blocks that do not line up with them, one thread and many.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/local/local_file.h"
#include "engine/mend/zsync_control.h"
#include "engine/publish/file_hashes.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Checks HashFile against a slow reference that shares none of its reading. Random bytes go to a
// scratch file, which HashFile reads through LocalFile, while the same bytes in memory go through
// digest::Hash and TableByDefinition under the same HashPlan. Each seed is fixed, so a failing
// case gives the same bytes on the next run. The second test promises HashFile one byte more than
// the file holds and expects an exception instead of hashes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The records of every block, one block at a time.
std::vector<uint8_t> TableByDefinition(const std::vector<uint8_t>& data, const HashPlan& plan) {
    std::vector<uint8_t> table;
    // Empty data never enters the loop, so a file of size 0 has an empty table and not one record
    // of zeros.
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(plan.BlockSize)) {
        std::vector<uint8_t> block(
            data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() +
                static_cast<std::ptrdiff_t>(std::min(data.size(), at + static_cast<size_t>(plan.BlockSize))));
        // A short last block is filled with zeros before either sum is taken: one byte of data in
        // blocks of 2048 is hashed as that byte and 2047 zeros.
        block.resize(static_cast<size_t>(plan.BlockSize), 0);
        const uint32_t rsum = ZsyncRollingChecksum(block, plan.BlockSize);
        // Keeps the low RsumBytes bytes, highest first: with 3 bytes, 0x11223344 is stored as 22
        // 33 44.
        for (int i = plan.RsumBytes - 1; i >= 0; --i) table.push_back(static_cast<uint8_t>(rsum >> (8 * i)));
        const digest::Digest strong = digest::Hash(plan.Strong, block);
        // Only the front of the strong hash is kept, so StrongBytes must not exceed the digest's
        // own length (16 for MD4, 28 for SHA-224).
        table.insert(table.end(), strong.Bytes().begin(), strong.Bytes().begin() + plan.StrongBytes);
    }
    return table;
}

TEST(FileHashes, OneReadGivesWhatEachHashGivesAlone) {
    constexpr int64_t M = 1 << 20;
    struct Case {
        int64_t size, blockSize, pieceSize;
        digest::Algorithm strong;
        int rsumBytes, strongBytes, threads;
    };
    // The sizes leave uneven ends on purpose. 3 * M + 333 in pieces of M + 7 gives three full
    // pieces and one of 312 bytes; 9 * M + 100 in blocks of 4 * M gives a third block with M + 100
    // bytes of data and the rest padding.
    const Case cases[] = {
        {0, 2048, M, digest::Algorithm::Md4, 2, 3, 4},
        {1, 2048, M, digest::Algorithm::Md4, 2, 3, 4},
        {M, 4096, M, digest::Algorithm::Md4, 3, 5, 1},
        {M + 1, 2048, M, digest::Algorithm::Sha224, 4, 28, 8},
        {3 * M + 333, 2048, M + 7, digest::Algorithm::Md4, 3, 16, 8},           // pieces across chunks
        {7 * M + 5, 1024, 3 * M - 1, digest::Algorithm::Md5, 4, 16, 3},         // pieces of several chunks
        {9 * M + 100, 4 * M, 256 * 1024, digest::Algorithm::Sha224, 4, 20, 8},  // blocks larger than chunks
        {2 * M, 512, 0, digest::Algorithm::Md4, 2, 4, 2},                       // no pieces
    };
    const std::vector<digest::Algorithm> whole = {digest::Algorithm::Sha256, digest::Algorithm::Sha1};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", blocks of " + std::to_string(c.blockSize) +
                     ", pieces of " + std::to_string(c.pieceSize) + ", " + std::to_string(c.threads) +
                     " threads");
        const std::vector<uint8_t> data =
            RandomBytes(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
        const std::string path = WriteScratchFile("data.bin", data);
        HashPlan plan;
        plan.Whole = whole;
        plan.BlockSize = c.blockSize;
        plan.Strong = c.strong;
        plan.RsumBytes = c.rsumBytes;
        plan.StrongBytes = c.strongBytes;
        plan.PieceSize = c.pieceSize;
        // Starts below zero so that a first report of 0 passes. For the empty file it also proves
        // that progress was reported at least once, since lastDone must end at 0.
        int64_t lastDone = -1;
        const LocalFile file(path, LocalFile::Access::Read);
        const FileHashes hashes = HashFile(file, c.size, plan, c.threads, [&](int64_t done, int64_t total) {
            EXPECT_EQ(total, c.size);
            EXPECT_GE(done, lastDone);
            lastDone = done;
        });
        EXPECT_EQ(lastDone, c.size);
        EXPECT_EQ(hashes.Size, c.size);
        ASSERT_EQ(hashes.Whole.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(hashes.Whole[i], digest::Hash(whole[i], data));
        // Compared inside EXPECT_TRUE, so a mismatch does not print two whole tables.
        EXPECT_TRUE(hashes.BlockTable == TableByDefinition(data, plan));
        std::vector<digest::Digest> pieces;
        // The test for a positive piece size also keeps the loop finite, as a step of 0 would
        // never advance.
        for (int64_t at = 0; c.pieceSize > 0 && at < c.size; at += c.pieceSize)
            pieces.push_back(digest::Hash(
                digest::Algorithm::Sha256,
                std::span<const uint8_t>(data).subspan(
                    static_cast<size_t>(at), static_cast<size_t>(std::min(c.pieceSize, c.size - at)))));
        EXPECT_EQ(hashes.Pieces, pieces);
    }
}

TEST(FileHashes, AFileShorterThanSaidFails) {
    const std::string path = WriteScratchFile("short.bin", RandomBytes(3 << 20, 7));
    const LocalFile file(path, LocalFile::Access::Read);
    HashPlan plan;
    plan.Whole = {digest::Algorithm::Sha256};
    plan.BlockSize = 2048;
    plan.PieceSize = 1 << 20;
    // The file holds 3145728 bytes and 3145729 are asked for, the smallest shortfall there can be.
    EXPECT_THROW(HashFile(file, (3 << 20) + 1, plan, 4, nullptr), ELocalFileError);
}

}  // namespace
