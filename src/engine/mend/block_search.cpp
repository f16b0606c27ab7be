// The two searches for blocks, each a worker per thread: the check where blocks stand, and the
// rolling search through a file's stretches.
#include "engine/mend/block_search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "digest/digest.h"
#include "engine/fetch/parallel_fetch.h"

namespace engine {
namespace {

// Files are read this many bytes at a time (at least a block), and a task takes about this many
// bytes of a file.
constexpr int64_t kReadBytes = 1 << 20;
constexpr int64_t kTaskBytes = 8 << 20;
// The rolling search's buffers of all its threads together stay within this.
constexpr int64_t kSearchMemory = 32 << 20;

// As many zero bytes as a read takes.
const uint8_t* Zeros() {
    static const std::vector<uint8_t> zeros(static_cast<size_t>(kReadBytes));
    return zeros.data();
}

int ThreadsWithin(int threads, int64_t perThread) {
    return static_cast<int>(std::clamp<int64_t>(kSearchMemory / std::max<int64_t>(perThread, 1), 1, threads));
}

// Checks blocks where they stand: the rolling checksum first, the strong one only when it agrees.
class InPlaceChecker {
public:
    InPlaceChecker(const BlockIndex& index, FoundBlocks& found, const LocalFile& local,
                   std::atomic<int64_t>& done)
        : control_(index.Control()),
          found_(found),
          local_(local),
          done_(done),
          strong_(index.Control().StrongAlgorithm()),
          buffer_(static_cast<size_t>(kReadBytes)) {}

    // Blocks first..last, each held whole by the local file as far as its size said.
    void Check(int64_t first, int64_t last) {
        if (control_.BlockSize() > kReadBytes) {
            for (int64_t block = first; block <= last; ++block) CheckLarge(block);
            return;
        }
        const int64_t perRead = kReadBytes / control_.BlockSize();
        for (int64_t block = first; block <= last;) {
            const int64_t blocks = std::min(perRead, last - block + 1);
            const int64_t from = control_.BlockOffset(block);
            const int64_t to =
                control_.BlockOffset(block + blocks - 1) + control_.BlockLength(block + blocks - 1);
            // A hole of a sparse file reads as zeros: its blocks need no reading.
            const bool hole = local_.ZerosUntil(from) >= to;
            const uint8_t* data = hole ? Zeros() : buffer_.data();
            const size_t got = hole ? static_cast<size_t>(to - from)
                                    : local_.ReadAt(from, buffer_.data(), static_cast<size_t>(to - from));
            bool before = false;  // whether the block before this one in the buffer was in place
            for (int64_t i = 0; i < blocks; ++i) {
                const int64_t at = control_.BlockOffset(block + i) - from;
                const int64_t length = control_.BlockLength(block + i);
                if (at + length > static_cast<int64_t>(got)) break;  // the file ended: not there
                const std::span<const uint8_t> bytes(data + at, static_cast<size_t>(length));
                // A block with the same checksums and the same bytes as the one before it (a stretch
                // of zeros) is where it belongs exactly when that one is: no hash needed.
                const bool asBefore = i > 0 && length == control_.BlockLength(block + i - 1) &&
                                      SameRecords(block + i, block + i - 1) &&
                                      std::memcmp(bytes.data(), bytes.data() - length, bytes.size()) == 0;
                const bool inPlace =
                    asBefore ? before
                             : control_.StoredRsum(ZsyncRollingChecksum(bytes, control_.BlockSize())) ==
                                       control_.ExpectedRsum(block + i) &&
                                   control_.BlockMatches(block + i, bytes, strong_);
                if (inPlace) found_.InPlace(block + i);
                before = inPlace;
            }
            done_.fetch_add(to - from, std::memory_order_relaxed);
            block += blocks;
        }
    }

private:
    bool SameRecords(int64_t i, int64_t j) const {
        if (control_.ExpectedRsum(i) != control_.ExpectedRsum(j)) return false;
        const std::span<const uint8_t> a = control_.ExpectedStrongPrefix(i),
                                       b = control_.ExpectedStrongPrefix(j);
        return std::memcmp(a.data(), b.data(), a.size()) == 0;
    }

    // A block larger than the buffer, fed to the check in pieces.
    void CheckLarge(int64_t block) {
        ZsyncBlockCheck check(control_, strong_);
        check.Start(block);
        const int64_t end = control_.BlockOffset(block) + control_.BlockLength(block);
        for (int64_t at = control_.BlockOffset(block); at < end;) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kReadBytes, end - at));
            const size_t got = local_.ReadAt(at, buffer_.data(), want);
            if (got == 0) break;
            check.Update(std::span<const uint8_t>(buffer_.data(), got));
            at += static_cast<int64_t>(got);
            done_.fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed);
        }
        if (check.Matches()) found_.InPlace(block);
    }

    const ZsyncControl& control_;
    FoundBlocks& found_;
    const LocalFile& local_;
    std::atomic<int64_t>& done_;
    digest::Hasher strong_;
    std::vector<uint8_t> buffer_;
};

// Searches a file at every offset of a stretch of positions, keeping the bytes it looks at in a
// buffer that slides forward.
class WindowSearcher {
public:
    WindowSearcher(const BlockIndex& index, FoundBlocks& found, const LocalFile& file, int source,
                   int64_t size, std::atomic<int64_t>& done)
        : index_(index),
          control_(index.Control()),
          found_(found),
          file_(file),
          source_(source),
          size_(size),
          done_(done),
          block_(control_.BlockSize()),
          window_(block_ * index.Sequential()),
          strong_(index.Control().StrongAlgorithm()),
          buffer_(static_cast<size_t>(Capacity(control_.BlockSize()))) {}

    // What one searcher holds for a file of blocks of this size.
    static int64_t Capacity(int64_t blockSize) { return kReadBytes + 3 * blockSize; }

    // Searches the windows that start at first..end-1; a run of blocks found before end is
    // followed up to a block past it.
    void Search(int64_t first, int64_t end) {
        int64_t x = first;
        int64_t run = -1;  // the block found just before x, whose next block is looked for at x
        int64_t counted = first;
        while (x < size_) {
            if (run >= 0) {
                const int64_t next = run + 1;
                if (next < control_.BlockCount() && IsBlock(next, x)) {
                    found_.Found(index_.ContentOf(next), source_, x);
                    run = next;
                    x += control_.BlockLength(next);
                    if (x < end + block_) continue;
                }
                run = -1;
            }
            if (x >= end || x + window_ > size_) break;
            run = Roll(x, end);
            if (run < 0) break;
            x += block_;
            const int64_t upTo = std::min(x, end);
            done_.fetch_add(upTo - counted, std::memory_order_relaxed);
            counted = std::max(counted, upTo);
        }
        done_.fetch_add(std::max<int64_t>(0, end - counted), std::memory_order_relaxed);
    }

    // The last block where it may stand besides after the block before it: at the file's end, and
    // at its own offset.
    void SearchLastBlock() {
        const int64_t last = control_.BlockCount() - 1;
        if (last < 0 || index_.Indexed(last)) return;
        const int64_t length = control_.BlockLength(last);
        for (const int64_t at : {size_ - length, control_.BlockOffset(last)})
            if (at >= 0 && IsBlock(last, at)) found_.Found(index_.ContentOf(last), source_, at);
    }

private:
    // The bytes [from, from + count) of the file (count at most the buffer's size); nothing when
    // the file ends before them. Reading moves forward: what is before from is let go.
    const uint8_t* Bytes(int64_t from, int64_t count) {
        const int64_t end = start_ + held_;
        if (from >= start_ && from + count <= end) return buffer_.data() + (from - start_);
        if (from >= start_ && from < end) {
            std::memmove(buffer_.data(), buffer_.data() + (from - start_), static_cast<size_t>(end - from));
            held_ = end - from;
        } else {
            held_ = 0;
        }
        start_ = from;
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer_.size()), size_ - start_) - held_;
        if (want > 0)
            held_ += static_cast<int64_t>(
                file_.ReadAt(start_ + held_, buffer_.data() + held_, static_cast<size_t>(want)));
        return count <= held_ ? buffer_.data() : nullptr;
    }

    // Whether the bytes at `at` are block i (which may be the short last block).
    bool IsBlock(int64_t block, int64_t at) {
        const int64_t length = control_.BlockLength(block);
        if (at + length > size_) return false;
        const uint8_t* bytes = Bytes(at, length);
        if (bytes == nullptr) return false;
        const std::span<const uint8_t> window(bytes, static_cast<size_t>(length));
        return control_.StoredRsum(ZsyncRollingChecksum(window, block_)) == control_.ExpectedRsum(block) &&
               control_.BlockMatches(block, window, strong_);
    }

    // Rolls from x towards end until a window is one of the blocks (returned, with x its offset) or
    // the stretch or the file ends (-1, with x the last offset looked at).
    int64_t Roll(int64_t& x, int64_t end) {
        const uint8_t* p = Bytes(x, window_);
        if (p == nullptr) return -1;
        const uint32_t bs = static_cast<uint32_t>(block_);
        uint32_t first =
            ZsyncRollingChecksum(std::span<const uint8_t>(p, static_cast<size_t>(block_)), block_);
        uint32_t a1 = first >> 16, b1 = first & 0xffff, a2 = 0, b2 = 0;
        if (window_ > block_) {
            const uint32_t second = ZsyncRollingChecksum(
                std::span<const uint8_t>(p + block_, static_cast<size_t>(block_)), block_);
            a2 = second >> 16;
            b2 = second & 0xffff;
        }
        const bool two = window_ > block_;
        // The last offset whose window the file holds, and the last before the stretch's end.
        const int64_t lastOffset = std::min(end - 1, size_ - window_);
        for (;;) {
            // The offsets this buffer allows rolling to: the byte after the window must be in it.
            const int64_t bufferEnd = start_ + held_;
            const int64_t rollLimit = std::min(lastOffset, bufferEnd - window_);
            p = buffer_.data() + (x - start_);
            for (;;) {
                const uint64_t key =
                    index_.Key((a1 & 0xffff) << 16 | (b1 & 0xffff), (a2 & 0xffff) << 16 | (b2 & 0xffff));
                if (index_.MayHold(key)) {
                    const int64_t block = Lookup(key, x);
                    if (block >= 0) return block;
                    p = buffer_.data() + (x - start_);
                }
                if (x >= rollLimit) break;
                const uint32_t out = p[0], in = p[block_];
                a1 += in - out;
                b1 += a1 - bs * out;
                if (two) {
                    const uint32_t in2 = p[window_];
                    a2 += in2 - in;
                    b2 += a2 - bs * in;
                }
                ++p;
                ++x;
            }
            if (x >= lastOffset) return -1;
            // More of the file: the window at x and the byte after it.
            if (Bytes(x, window_ + 1) == nullptr) return -1;
        }
    }

    // The block, of those whose key this is, that the window at x holds, told to found; -1 if none.
    int64_t Lookup(uint64_t key, int64_t x) {
        bool hashed = false;
        digest::Digest strong;
        const std::span<const uint32_t> candidates = index_.Candidates(key);
        for (const uint32_t& member : candidates) {
            if (index_.KeyOf(member) != key) continue;
            if (!hashed) {
                const uint8_t* bytes = Bytes(x, block_);
                if (bytes == nullptr) return -1;
                strong_.Update(std::span<const uint8_t>(bytes, static_cast<size_t>(block_)));
                strong = strong_.Final();
                hashed = true;
            }
            if (index_.StrongIs(member, strong.Bytes())) {
                found_.Found(index_.ContentOfCandidate(&member), source_, x);
                return member;
            }
        }
        return -1;
    }

    const BlockIndex& index_;
    const ZsyncControl& control_;
    FoundBlocks& found_;
    const LocalFile& file_;
    const int source_;
    const int64_t size_;
    std::atomic<int64_t>& done_;
    const int64_t block_;
    const int64_t window_;
    digest::Hasher strong_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;  // the file offset of the buffer's first byte
    int64_t held_ = 0;   // the bytes the buffer holds
};

// Runs tasks on threads, each with a worker made by makeWorker, telling progress as they go and
// done(task) on the calling thread as each task is done, in order.
template <class Worker>
void RunWorkers(int64_t tasks, int threads, const std::function<std::unique_ptr<Worker>()>& makeWorker,
                const std::function<void(Worker&, int64_t task)>& run, const std::atomic<int64_t>& done,
                int64_t total, const SearchProgress& progress,
                const std::function<void(int64_t task)>& taskDone = {}) {
    std::vector<std::unique_ptr<Worker>> workers;
    RunInOrder<int>(
        tasks, threads,
        [&](int) -> std::function<int(int64_t)> {
            workers.push_back(makeWorker());
            Worker* worker = workers.back().get();
            return [worker, &run](int64_t task) {
                run(*worker, task);
                return 0;
            };
        },
        [&](int64_t task, int&) {
            if (taskDone) taskDone(task);
        },
        [&] {
            if (progress) progress(std::min(total, done.load(std::memory_order_relaxed)), total);
        });
}

}  // namespace

void FindBlocksInPlace(const BlockIndex& index, FoundBlocks& found, const LocalFile& local, int64_t localSize,
                       int threads, const SearchProgress& progress,
                       const std::function<void(int64_t blocks)>& checked) {
    const ZsyncControl& control = index.Control();
    int64_t blocks = std::min(control.BlockCount(), localSize / control.BlockSize());
    if (blocks < control.BlockCount() &&
        control.BlockOffset(blocks) + control.BlockLength(blocks) <= localSize)
        ++blocks;  // the short last block, held whole
    const int64_t total = blocks == 0 ? 0 : control.BlockOffset(blocks - 1) + control.BlockLength(blocks - 1);
    const int64_t perTask = std::max<int64_t>(1, kTaskBytes / control.BlockSize());
    std::atomic<int64_t> done{0};
    if (progress) progress(0, total);
    RunWorkers<InPlaceChecker>((blocks + perTask - 1) / perTask, threads,
                               [&] { return std::make_unique<InPlaceChecker>(index, found, local, done); },
                               [&](InPlaceChecker& checker, int64_t task) {
                                   const int64_t first = task * perTask;
                                   checker.Check(first, std::min(blocks, first + perTask) - 1);
                               },
                               done, total, progress,
                               [&](int64_t task) {
                                   if (checked) checked(std::min(blocks, (task + 1) * perTask));
                               });
    if (progress) progress(total, total);
}

void FindBlocksAnywhere(const BlockIndex& index, FoundBlocks& found, const LocalFile& file, int source,
                        int64_t size, const std::vector<ByteRange>& stretches, int threads,
                        const SearchProgress& progress) {
    const int64_t blockSize = index.Control().BlockSize();
    if (blockSize > kMostSearchedBlockSize || index.Control().BlockCount() == 0) return;
    // The stretches cut into segments of offsets, one task each.
    struct Segment {
        int64_t First, End;
    };
    std::vector<Segment> segments;
    int64_t total = 0;
    for (const ByteRange& stretch : stretches) {
        const int64_t end = std::min(stretch.Last + 1, size);
        for (int64_t at = stretch.First; at < end; at += kTaskBytes) {
            segments.push_back(Segment{at, std::min(end, at + kTaskBytes)});
            total += segments.back().End - at;
        }
    }
    std::atomic<int64_t> done{0};
    if (progress) progress(0, total);
    RunWorkers<WindowSearcher>(
        static_cast<int64_t>(segments.size()), ThreadsWithin(threads, WindowSearcher::Capacity(blockSize)),
        [&] { return std::make_unique<WindowSearcher>(index, found, file, source, size, done); },
        [&](WindowSearcher& searcher, int64_t task) {
            const Segment& segment = segments[static_cast<size_t>(task)];
            searcher.Search(segment.First, segment.End);
        },
        done, total, progress);
    WindowSearcher(index, found, file, source, size, done).SearchLastBlock();
    if (progress) progress(total, total);
}

}  // namespace engine
