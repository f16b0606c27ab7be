// Comparing fetched ranges with the local file on the workers, keeping only where they differ.
#include "engine/fetch/range_compare.h"

#include <algorithm>

#include "engine/local/diff_patch.h"
#include "engine/local/local_compare.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The runs of differing bytes of one range, joined as the differential patch joins them.
class RunFinder {
public:
    // Runs carry over from one call to the next, so calls must come in ascending offset order; a
    // run then joins across two calls as it does within one.
    void Compare(int64_t offset, const uint8_t* fetched, const uint8_t* local, size_t count) {
        for (size_t i = 0; i < count;) {
            // Equal bytes are skipped a block at a time where they can be.
            const size_t rest = count - i;
            const size_t stride = std::min<size_t>(rest, 64);
            // The first byte is tested alone so that a difference right at i skips the block
            // compare.
            if (fetched[i] == local[i] && std::equal(fetched + i, fetched + i + stride, local + i)) {
                i += stride;
                continue;
            }
            // The block holds a difference somewhere, so its bytes are gone through singly; i ends
            // at the next block's start.
            for (const size_t end = i + stride; i < end; ++i) {
                if (fetched[i] == local[i]) continue;
                const int64_t at = offset + static_cast<int64_t>(i);
                // The subtraction counts the equal bytes between: with Last at 99 and at 110 there
                // are 10, and the run is extended unless that exceeds kGap.
                if (runs_.empty() || at - (runs_.back().Last + 1) > static_cast<int64_t>(DiffCollector::kGap))
                    runs_.push_back(DifferingStretch{at, at, 0});
                runs_.back().Last = at;
                // Counts only bytes that differ, so it can be less than the run's length, which
                // includes the equal bytes joined in.
                ++runs_.back().Differing;
            }
        }
    }
    std::vector<DifferingStretch>& Runs() { return runs_; }

private:
    std::vector<DifferingStretch> runs_;
};

std::vector<DifferingStretch> ComparePiece(RangeClient& client, JobMailbox& mailbox, const LocalFile& local,
                                           const ByteRange& piece) {
    LocalCompare compare(local, piece.First, piece.Last - piece.First + 1);
    RunFinder finder;
    client.Fetch(piece.First, piece.Last, [&](const uint8_t* data, size_t count) {
        compare.Feed(data, count, [&](int64_t offset, const uint8_t* fetched, const uint8_t* own, size_t n) {
            finder.Compare(offset, fetched, own, n);
        });
        mailbox.AddDone(static_cast<int64_t>(count));
    });
    // A failed local read is raised only once the fetch has returned; if the fetch itself throws,
    // that failure is the one reported.
    if (const auto& stop = compare.Stopped()) {
        if (stop->IoCode == kIoReadBeyondEnd)
            throw ELocalFileError("the local file " + local.Path() + " ended at byte " +
                                      IntToStr(stop->Offset) + " while it was compared",
                                  stop->IoCode, 0);
        throw ELocalFileError(
            "cannot read the local file " + local.Path() + " at byte " + IntToStr(stop->Offset), stop->IoCode,
            0);
    }
    // Runs() returns a reference, so without the move the vector would be copied.
    return std::move(finder.Runs());
}

}  // namespace

void CompareRanges(JobConnections& job, const LocalFile& local, const std::vector<ByteRange>& ranges,
                   const std::function<void(const DifferingStretch&)>& onStretch,
                   const std::function<void(int64_t done, int64_t total)>& progress) {
    std::vector<ByteRange> pieces;
    int64_t total = 0;
    for (const ByteRange& range : ranges) {
        total += range.Last - range.First + 1;
        // Both ends are inclusive: a range from 0 to 67108864 gives the pieces 0 to 67108863 and
        // 67108864 to 67108864.
        for (int64_t first = range.First; first <= range.Last; first += kComparePiece)
            pieces.push_back(ByteRange{first, std::min(range.Last, first + kComparePiece - 1)});
    }
    // The mailbox's count may already hold bytes from earlier work on this job; taking it off
    // makes progress start at 0.
    const int64_t doneBefore = job.Mailbox().Done();
    const auto report = [&] {
        job.DeliverNotices();
        if (progress) progress(job.Mailbox().Done() - doneBefore, total);
    };
    StretchJoiner joiner(onStretch);
    if (progress) progress(0, total);
    RunInOrder<std::vector<DifferingStretch>>(
        static_cast<int64_t>(pieces.size()), job.Count(),
        [&](int worker) -> std::function<std::vector<DifferingStretch>(int64_t)> {
            RangeClient* client = &job.Client(worker);
            return [client, &job, &local, &pieces](int64_t task) {
                return ComparePiece(*client, job.Mailbox(), local, pieces[static_cast<size_t>(task)]);
            };
        },
        [&](int64_t, std::vector<DifferingStretch>& runs) {
            report();
            // Each piece was searched on its own, so a run ending at one piece's last byte and one
            // starting at the next piece's first are joined here, which relies on results coming
            // in piece order.
            for (const DifferingStretch& run : runs)
                joiner.Add(run.First, run.Last - run.First + 1, run.Differing);
        },
        report, [&](int worker) { job.Cancel(worker); });
    // The joiner keeps its last stretch open in case another run joins it; without this call that
    // stretch would not reach onStretch.
    joiner.Finish();
    report();
}

}  // namespace engine
