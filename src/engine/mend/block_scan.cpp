// Checking the blocks of a local file on worker threads, a few megabytes of blocks per task.
#include "engine/mend/block_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "digest/digest.h"
#include "engine/fetch/parallel_fetch.h"

namespace engine {
namespace {

// Each task checks about this many bytes of blocks (one block at least), read this many at a time.
constexpr int64_t kTaskBytes = 4 << 20;
constexpr int64_t kReadBytes = 1 << 20;

// What one worker keeps between tasks.
class BlockChecker {
public:
    // The control, the file and the counter are held by reference, so they must outlive the
    // checker; the hasher and the buffer are its own, so checkers on different threads share
    // neither.
    BlockChecker(const ZsyncControl& control, const LocalFile& local, std::atomic<int64_t>& done)
        : control_(control),
          local_(local),
          done_(done),
          strong_(control.StrongAlgorithm()),
          buffer_(kReadBytes) {}

    // The blocks of first..last (inclusive) that differ.
    std::vector<int64_t> Check(int64_t first, int64_t last) {
        std::vector<int64_t> differing;
        ZsyncBlockCheck check(control_, strong_);
        // One past the last byte of the range, taken from the last block's own length because that
        // block may be shorter than the others.
        const int64_t end = control_.BlockOffset(last) + control_.BlockLength(last);
        int64_t block = first;
        int64_t blockEnd = control_.BlockOffset(block) + control_.BlockLength(block);
        check.Start(block);
        for (int64_t at = control_.BlockOffset(first); at < end;) {
            const size_t want = static_cast<size_t>(std::min(kReadBytes, end - at));
            // A read may give less than was asked for: the loop goes on from where it stopped, and
            // only a read of nothing counts as the file's end.
            const size_t got = local_.ReadAt(at, buffer_.data(), want);
            if (got == 0) {
                // The file ended: the blocks not read whole differ.
                for (; block <= last; ++block) differing.push_back(block);
                break;
            }
            for (size_t used = 0; used < got;) {
                // A piece stops at the end of the read or of the block, whichever comes first, so
                // no update mixes the bytes of two blocks.
                const size_t piece = static_cast<size_t>(std::min<int64_t>(
                    static_cast<int64_t>(got - used), blockEnd - (at + static_cast<int64_t>(used))));
                check.Update(std::span<const uint8_t>(buffer_.data() + used, piece));
                used += piece;
                // The read ran out inside the block: the check keeps its state and the next read
                // carries on with the same block.
                if (at + static_cast<int64_t>(used) < blockEnd) continue;
                if (!check.Matches()) differing.push_back(block);
                // Leaves before the offset of a block past the range is asked for.
                if (++block > last) break;
                blockEnd = control_.BlockOffset(block) + control_.BlockLength(block);
                check.Start(block);
            }
            at += static_cast<int64_t>(got);
            // Relaxed order is enough, as the counter only feeds progress and no other data is
            // read on the strength of it.
            done_.fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed);
        }
        return differing;
    }

private:
    const ZsyncControl& control_;
    const LocalFile& local_;
    std::atomic<int64_t>& done_;
    digest::Hasher strong_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::vector<ByteRange> ScanBlocks(const ZsyncControl& control, const LocalFile& local, int64_t end,
                                  int threads,
                                  const std::function<void(int64_t done, int64_t total)>& progress) {
    // The blocks the local file holds whole: all of them, or those before the one it ends in.
    const int64_t blocks = end >= control.Length()
                               ? control.BlockCount()
                               : std::min(control.BlockCount(), end / control.BlockSize());
    // Blocks of 2048 bytes give 2048 to a task; blocks above 4 MiB divide to 0, which is raised to
    // 1.
    const int64_t perTask = std::max<int64_t>(1, kTaskBytes / control.BlockSize());
    // Rounded up so that a remainder gets its own task: 5000 blocks at 2048 each make 3 tasks, the
    // last checking blocks 4096 to 4999.
    const int64_t tasks = (blocks + perTask - 1) / perTask;
    const int64_t total = blocks == 0 ? 0 : control.BlockOffset(blocks - 1) + control.BlockLength(blocks - 1);

    std::atomic<int64_t> done{0};
    std::vector<std::unique_ptr<BlockChecker>> checkers;
    std::vector<ByteRange> damaged;
    if (progress) progress(0, total);
    RunInOrder<std::vector<int64_t>>(
        tasks, threads,
        [&](int) -> std::function<std::vector<int64_t>(int64_t)> {
            // Held by pointer, so the address the task function keeps stays valid when the vector
            // grows.
            checkers.push_back(std::make_unique<BlockChecker>(control, local, done));
            BlockChecker* checker = checkers.back().get();
            return [checker, perTask, blocks](int64_t task) {
                const int64_t first = task * perTask;
                return checker->Check(first, std::min(blocks, first + perTask) - 1);
            };
        },
        [&](int64_t, std::vector<int64_t>& differing) {
            for (const int64_t block : differing) {
                const ByteRange stretch{control.BlockOffset(block),
                                        control.BlockOffset(block) + control.BlockLength(block) - 1};
                // Joining relies on blocks arriving in ascending order, and works across tasks
                // too: with 2048-byte blocks, 3 (6144-8191) and 4 (8192-10239) become 6144-10239.
                if (!damaged.empty() && damaged.back().Last + 1 == stretch.First)
                    damaged.back().Last = stretch.Last;
                else
                    damaged.push_back(stretch);
            }
        },
        [&] {
            if (progress) progress(done.load(std::memory_order_relaxed), total);
        });
    // The counter stays short of the total when the file ended early, so the end is told
    // explicitly.
    if (progress) progress(total, total);
    return damaged;
}

}  // namespace engine
