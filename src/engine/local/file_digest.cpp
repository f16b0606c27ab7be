// Hashing the local file a block at a time.
#include "engine/local/file_digest.h"

#include <algorithm>

#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// Reads the first length bytes of a local file once, block by block, and passes each block to a
// hasher for each algorithm asked for. The digests are taken after the last block, in the order of
// the algorithms.
constexpr int64_t kBlock = 1 << 20;
// Progress is told this often.
constexpr int64_t kReportEvery = 16 << 20;

}  // namespace

std::vector<digest::Digest> HashLocalFile(const LocalFile& local, int64_t length,
                                          const std::vector<digest::Algorithm>& algorithms,
                                          const std::function<void(int64_t done, int64_t total)>& progress) {
    std::vector<digest::Hasher> hashers;
    for (const digest::Algorithm algorithm : algorithms) hashers.emplace_back(algorithm);
    // Never larger than the range needs, and at least one byte even for length 0, when the loop
    // does not run.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kBlock, std::max<int64_t>(length, 1))));
    if (progress) progress(0, length);
    for (int64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, length - at));
        const size_t got = local.ReadAt(at, block.data(), want);
        // A short read just moves at less far; only an empty one means the file ended early.
        if (got == 0)
            throw ELocalFileError(
                "the local file " + local.Path() + " ended at byte " + IntToStr(at) + " while it was hashed",
                kIoReadBeyondEnd, 0);
        for (digest::Hasher& hasher : hashers) hasher.Update(std::span<const uint8_t>(block.data(), got));
        at += static_cast<int64_t>(got);
        // Full blocks of 1 MiB reach a multiple of 16 MiB every sixteenth time.
        if (progress && (at % kReportEvery == 0 || at == length)) progress(at, length);
    }
    std::vector<digest::Digest> digests;
    for (digest::Hasher& hasher : hashers) digests.push_back(hasher.Final());
    return digests;
}

}  // namespace engine
