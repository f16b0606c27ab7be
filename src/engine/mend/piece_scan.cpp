// Hashing the pieces of a local file on worker threads, a few megabytes of pieces per task.
#include "engine/mend/piece_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "digest/digest.h"
#include "engine/fetch/parallel_fetch.h"

namespace engine {
namespace {

// Each task hashes about this many bytes of pieces (one piece at least), read this many at a time.
constexpr int64_t kTaskBytes = 4 << 20;
constexpr int64_t kReadBytes = 1 << 20;

// What one worker keeps between tasks.
class PieceHasher {
public:
    PieceHasher(const MetalinkPieces& pieces, int64_t size, const LocalFile& local,
                std::atomic<int64_t>& done)
        : pieces_(pieces),
          size_(size),
          local_(local),
          done_(done),
          hasher_(pieces.Algorithm),
          buffer_(static_cast<size_t>(std::min(kReadBytes, pieces.Length))) {}

    // The pieces of first..last (inclusive) that differ.
    std::vector<int64_t> Check(int64_t first, int64_t last) {
        std::vector<int64_t> differing;
        for (int64_t piece = first; piece <= last; ++piece)
            if (!Matches(piece)) differing.push_back(piece);
        return differing;
    }

private:
    bool Matches(int64_t piece) {
        const ByteRange where = PieceStretch(pieces_, size_, piece);
        for (int64_t at = where.First; at <= where.Last;) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(kReadBytes, where.Last + 1 - at));
            const size_t got = local_.ReadAt(at, buffer_.data(), want);
            if (got == 0) {
                hasher_.Final();  // the file ended: the piece differs, the hasher starts afresh
                return false;
            }
            hasher_.Update(std::span<const uint8_t>(buffer_.data(), got));
            at += static_cast<int64_t>(got);
            done_.fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed);
        }
        return hasher_.Final() == pieces_.Hashes[static_cast<size_t>(piece)];
    }

    const MetalinkPieces& pieces_;
    const int64_t size_;
    const LocalFile& local_;
    std::atomic<int64_t>& done_;
    digest::Hasher hasher_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

ByteRange PieceStretch(const MetalinkPieces& pieces, int64_t size, int64_t piece) {
    const int64_t first = piece * pieces.Length;
    return ByteRange{first, std::min(size, first + pieces.Length) - 1};
}

bool PieceMatches(const MetalinkPieces& pieces, int64_t size, int64_t piece, std::span<const uint8_t> bytes,
                  digest::Hasher& hasher) {
    const ByteRange where = PieceStretch(pieces, size, piece);
    if (static_cast<int64_t>(bytes.size()) != where.Last - where.First + 1) return false;
    hasher.Update(bytes);
    return hasher.Final() == pieces.Hashes[static_cast<size_t>(piece)];
}

std::vector<ByteRange> ScanPieces(const MetalinkPieces& pieces, int64_t size, const LocalFile& local,
                                  int64_t end, int threads,
                                  const std::function<void(int64_t done, int64_t total)>& progress,
                                  const std::function<void(int64_t end)>& clean,
                                  const std::function<void(const ByteRange& piece)>& damaged) {
    const int64_t count = static_cast<int64_t>(pieces.Hashes.size());
    // The pieces the local file holds whole: all of them, or those before the one it ends in.
    const int64_t whole = end >= size ? count : std::min(count, end / pieces.Length);
    const int64_t perTask = std::max<int64_t>(1, kTaskBytes / pieces.Length);
    const int64_t tasks = (whole + perTask - 1) / perTask;
    const int64_t total = whole == 0 ? 0 : PieceStretch(pieces, size, whole - 1).Last + 1;

    std::atomic<int64_t> done{0};
    std::vector<std::unique_ptr<PieceHasher>> hashers;
    std::vector<ByteRange> runs;
    if (progress) progress(0, total);
    RunInOrder<std::vector<int64_t>>(
        tasks, threads,
        [&](int) -> std::function<std::vector<int64_t>(int64_t)> {
            hashers.push_back(std::make_unique<PieceHasher>(pieces, size, local, done));
            PieceHasher* hasher = hashers.back().get();
            return [hasher, perTask, whole](int64_t task) {
                const int64_t first = task * perTask;
                return hasher->Check(first, std::min(whole, first + perTask) - 1);
            };
        },
        [&](int64_t task, std::vector<int64_t>& differing) {
            // The tasks come in order: until a piece differs, every piece before a task's end matched.
            if (clean && runs.empty()) {
                const int64_t matched =
                    differing.empty() ? std::min(whole, (task + 1) * perTask) : differing.front();
                if (matched > 0) clean(PieceStretch(pieces, size, matched - 1).Last + 1);
            }
            for (const int64_t piece : differing) {
                const ByteRange stretch = PieceStretch(pieces, size, piece);
                if (damaged) damaged(stretch);
                if (!runs.empty() && runs.back().Last + 1 == stretch.First)
                    runs.back().Last = stretch.Last;
                else
                    runs.push_back(stretch);
            }
        },
        [&] {
            if (progress) progress(done.load(std::memory_order_relaxed), total);
        });
    if (progress) progress(total, total);
    return runs;
}

}  // namespace engine
