// Fetching ranges on the workers and writing their differing bytes on the calling thread.
#include "engine/range_patch.h"

#include <algorithm>
#include <memory>

#include "engine/diff_patch.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

// Calls must come in offset order, as Last is overwritten and not compared. An addition that
// starts more than kGap bytes after the open stretch first hands that one to done_; a nearer one
// extends it, equal bytes between included, while Differing grows only by the count given.
void StretchJoiner::Add(int64_t offset, int64_t length, int64_t differing) {
    if (open_ && offset - (stretch_.Last + 1) > static_cast<int64_t>(DiffCollector::kGap)) Finish();
    if (!open_) {
        open_ = true;
        stretch_ = DifferingStretch{offset, offset, 0};
    }
    stretch_.Last = offset + length - 1;
    stretch_.Differing += differing;
}

// Does nothing when no stretch is open, so it can be called twice or after no Add at all. open_ is
// cleared before done_ runs: if done_ throws, a later Finish does not deliver the same stretch
// again.
void StretchJoiner::Finish() {
    if (!open_) return;
    open_ = false;
    done_(stretch_);
}

namespace {

// The pieces the ranges are fetched in.
std::vector<Stretch> Pieces(const std::vector<Stretch>& ranges) {
    std::vector<Stretch> pieces;
    for (const Stretch& range : ranges)
        for (int64_t first = range.First; first <= range.Last; first += kPatchPiece)
            pieces.push_back(Stretch{first, std::min(range.Last, first + kPatchPiece - 1)});
    return pieces;
}

using Collected = std::unique_ptr<DiffCollector>;

Collected FetchPiece(RangeClient& client, JobMailbox& mailbox, const LocalFile& local, const Stretch& piece) {
    auto diff = std::make_unique<DiffCollector>(local, piece.First, piece.Last - piece.First + 1);
    client.Fetch(piece.First, piece.Last, [&](const uint8_t* data, size_t count) {
        diff->Feed(data, count);
        mailbox.AddDone(static_cast<int64_t>(count));
    });
    if (const auto& stop = diff->Stopped()) {
        if (stop->IoCode == kIoReadBeyondEnd)
            throw ELocalFileError("the local file " + local.Path() + " ended at byte " +
                                      IntToStr(stop->Offset) + " while it was compared",
                                  stop->IoCode, 0);
        throw ELocalFileError(
            "cannot read the local file " + local.Path() + " at byte " + IntToStr(stop->Offset), stop->IoCode,
            0);
    }
    return diff;
}

}  // namespace

void PatchRanges(JobConnections& job, LocalFile& local, const std::vector<Stretch>& ranges,
                 const std::function<void(const DifferingStretch&)>& onStretch,
                 const std::function<void(int64_t done, int64_t total)>& progress) {
    const std::vector<Stretch> pieces = Pieces(ranges);
    int64_t total = 0;
    for (const Stretch& piece : pieces) total += piece.Last - piece.First + 1;
    const int64_t doneBefore = job.Mailbox().Done();
    const auto report = [&] {
        job.DeliverNotices();
        if (progress) progress(job.Mailbox().Done() - doneBefore, total);
    };
    StretchJoiner joiner(onStretch);
    if (progress) progress(0, total);
    try {
        RunInOrder<Collected>(
            static_cast<int64_t>(pieces.size()), job.Count(),
            [&](int worker) -> std::function<Collected(int64_t)> {
                RangeClient* client = &job.Client(worker);
                return [client, &job, &local, &pieces](int64_t task) {
                    return FetchPiece(*client, job.Mailbox(), local, pieces[static_cast<size_t>(task)]);
                };
            },
            [&](int64_t, Collected& diff) {
                report();
                try {
                    diff->Apply(local, {});
                } catch (const ELocalFileError& failure) {
                    // The runs written whole before the failing one are said with the others.
                    diff->ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t differing) {
                        if (offset + length <= diff->FailedAt()) joiner.Add(offset, length, differing);
                    });
                    throw Exception(failure.Message() + "; the differing bytes before byte " +
                                    IntToStr(diff->FailedAt()) + " were written, the others were not");
                }
                diff->ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t differing) {
                    joiner.Add(offset, length, differing);
                });
                diff->Release();
            },
            report, [&](int worker) { job.Cancel(worker); });
    } catch (...) {
        // What was written before the failure is said all the same.
        joiner.Finish();
        throw;
    }
    joiner.Finish();
    report();
}
