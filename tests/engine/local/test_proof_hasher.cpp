// The proof hashed while the mend works: bytes allowed early are hashed as they stood, the rest
// once finished, as the file holds them then; a file that ends too early fails the proof.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "digest/digest.h"
#include "engine/local/proof_hasher.h"
#include "support/scratch.h"

using namespace engine;

namespace {

std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + seed);
    return bytes;
}

TEST(ProofHasher, HashesWhatIsAllowedNowAndTheRestAsItIsWhenFinished) {
    constexpr size_t kSize = 5 << 20;
    std::vector<uint8_t> bytes = Bytes(kSize, 1);
    const std::string path = WriteScratchFile("proof.bin", bytes);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    ProofHasher proof(file, {digest::Algorithm::Sha1, digest::Algorithm::Sha256});
    proof.Allow(2 << 20);
    // Time enough for the thread to hash what it may, and to go past it if it wrongly would.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<uint8_t> rest = Bytes(kSize - (2 << 20), 7);
    file.WriteAt(2 << 20, rest.data(), rest.size());
    std::copy(rest.begin(), rest.end(), bytes.begin() + (2 << 20));
    int64_t last = -1;
    const std::vector<digest::Digest> digests = proof.Finish(kSize, [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, static_cast<int64_t>(kSize));
        last = done;
    });
    EXPECT_EQ(last, static_cast<int64_t>(kSize));
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0], digest::Hash(digest::Algorithm::Sha1, bytes));
    EXPECT_EQ(digests[1], digest::Hash(digest::Algorithm::Sha256, bytes));
}

TEST(ProofHasher, AFileThatEndsEarlyFailsTheProof) {
    const std::string path = WriteScratchFile("short.bin", Bytes(1000, 3));
    LocalFile file(path, LocalFile::Access::Read);
    ProofHasher proof(file, {digest::Algorithm::Sha1});
    EXPECT_THROW(proof.Finish(2000, {}), ELocalFileError);
}

}  // namespace
