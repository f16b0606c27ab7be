// Fetching ranges on the workers and writing their differing bytes on the calling thread.
#include "engine/fetch/range_patch.h"

#include <algorithm>
#include <memory>

#include "engine/local/diff_patch.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace engine {
void StretchJoiner::Add(int64_t offset, int64_t length, int64_t differing) {
    if (open_ && offset - (stretch_.Last + 1) > static_cast<int64_t>(DiffCollector::kGap)) Finish();
    if (!open_) {
        open_ = true;
        stretch_ = DifferingStretch{offset, offset, 0};
    }
    stretch_.Last = offset + length - 1;
    stretch_.Differing += differing;
}

void StretchJoiner::Finish() {
    if (!open_) return;
    open_ = false;
    done_(stretch_);
}

namespace {

// The pieces the ranges are fetched in, and the pieces fetched together: short ones share a
// request, up to kPatchPiece bytes. A few that fit in one request go in one (one round trip, and
// one answer's head); more are spread over the connections.
struct Batch {
    size_t First = 0;  // the first piece
    size_t End = 0;    // after the last
};

std::vector<ByteRange> Pieces(const std::vector<ByteRange>& ranges) {
    std::vector<ByteRange> pieces;
    for (const ByteRange& range : ranges)
        for (int64_t first = range.First; first <= range.Last; first += kPatchPiece)
            pieces.push_back(ByteRange{first, std::min(range.Last, first + kPatchPiece - 1)});
    return pieces;
}

std::vector<Batch> Batches(const std::vector<ByteRange>& pieces, int connections) {
    int64_t total = 0;
    for (const ByteRange& piece : pieces) total += piece.Last - piece.First + 1;
    const size_t spread =
        (pieces.size() + static_cast<size_t>(connections) - 1) / static_cast<size_t>(connections);
    const size_t most =
        total <= kPatchPiece ? kMostRangesPerRequest : std::clamp<size_t>(spread, 1, kMostRangesPerRequest);
    std::vector<Batch> batches;
    int64_t bytes = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int64_t length = pieces[i].Last - pieces[i].First + 1;
        if (batches.empty() || batches.back().End - batches.back().First == most ||
            bytes + length > kPatchPiece) {
            batches.push_back(Batch{i, i});
            bytes = 0;
        }
        ++batches.back().End;
        bytes += length;
    }
    return batches;
}

using Collected = std::vector<std::unique_ptr<DiffCollector>>;

Collected FetchBatch(JobConnections& job, int worker, const LocalFile& local,
                     const std::vector<ByteRange>& pieces, const Batch& batch) {
    Collected diffs;
    std::vector<ByteRange> ranges;
    for (size_t i = batch.First; i < batch.End; ++i) {
        diffs.push_back(
            std::make_unique<DiffCollector>(local, pieces[i].First, pieces[i].Last - pieces[i].First + 1));
        ranges.push_back(ByteRange{pieces[i].First, pieces[i].Last});
    }
    job.FetchRanges(worker, ranges, [&](size_t index, const uint8_t* data, size_t count) {
        diffs[index]->Feed(data, count);
        job.Mailbox().AddDone(static_cast<int64_t>(count));
    });
    for (const auto& diff : diffs) {
        if (const auto& stop = diff->Stopped()) {
            if (stop->IoCode == kIoReadBeyondEnd)
                throw ELocalFileError("the local file " + local.Path() + " ended at byte " +
                                          IntToStr(stop->Offset) + " while it was compared",
                                      stop->IoCode, 0);
            throw ELocalFileError(
                "cannot read the local file " + local.Path() + " at byte " + IntToStr(stop->Offset),
                stop->IoCode, 0);
        }
    }
    return diffs;
}

}  // namespace

void PatchRanges(JobConnections& job, LocalFile& local, const std::vector<ByteRange>& ranges,
                 const std::function<void(const DifferingStretch&)>& onStretch,
                 const std::function<void(int64_t done, int64_t total)>& progress) {
    const std::vector<ByteRange> pieces = Pieces(ranges);
    const std::vector<Batch> batches = Batches(pieces, job.Count());
    int64_t total = 0;
    for (const ByteRange& piece : pieces) total += piece.Last - piece.First + 1;
    const int64_t doneBefore = job.Mailbox().Done();
    const auto report = [&] {
        job.DeliverNotices();
        if (progress) progress(job.Mailbox().Done() - doneBefore, total);
    };
    StretchJoiner joiner(onStretch);
    if (progress) progress(0, total);
    try {
        RunInOrder<Collected>(
            static_cast<int64_t>(batches.size()), job.Count(),
            [&](int worker) -> std::function<Collected(int64_t)> {
                return [&job, worker, &local, &pieces, &batches](int64_t task) {
                    return FetchBatch(job, worker, local, pieces, batches[static_cast<size_t>(task)]);
                };
            },
            [&](int64_t, Collected& diffs) {
                report();
                for (const auto& diff : diffs) {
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
                }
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

}  // namespace engine
