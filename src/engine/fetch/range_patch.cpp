// Fetching ranges in pieces on the workers, and writing each piece's differing bytes in offset
// order: by the worker whose turn it is, or at its hand-over on the calling thread.
#include "engine/fetch/range_patch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/local/diff_patch.h"
#include "rtl/sysutils.h"

namespace engine {
void StretchJoiner::Add(int64_t offset, int64_t length, int64_t differing) {
    if (open_ && offset - (stretch_.Last + 1) > static_cast<int64_t>(DiffCollector::kGap)) Finish();
    if (!open_) {
        open_ = true;
        stretch_ = ByteRange{offset, offset};
        differing_ = 0;
    }
    stretch_.Last = offset + length - 1;
    differing_ += differing;
}

void StretchJoiner::Finish() {
    if (!open_) return;
    open_ = false;
    done_(stretch_, differing_);
}

namespace {

// A request whose turn has not come holds at most about this many differing bytes; then it waits
// for its turn (the requests before it handed on), which lets it write them.
constexpr int64_t kHeldBeforeTurn = 4 << 20;
// How often the calling thread, when it fetches itself, says what came meanwhile.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

// One request's pieces.
struct Request {
    size_t First = 0;       // its first piece
    size_t End = 0;         // after its last
    bool OneRange = false;  // consecutive pieces of one range, asked for as one range; else pieces apart
};

struct Plan {
    std::vector<ByteRange> Pieces;
    std::vector<Request> Requests;
};

// Short ranges are pieces of their own, several to a request: a few that fit in one request go in
// one (one round trip, and one answer's head); more are spread over the connections. A long range
// is cut into pieces, shorter ones when that gives each connection some, asked for a span of
// consecutive pieces a request; pieces are whole units of the checks, if any.
Plan MakePlan(const std::vector<ByteRange>& ranges, int connections, int64_t unit) {
    const int64_t lanes = std::max(1, connections);
    int64_t shortBytes = 0;
    int64_t shortCount = 0;
    for (const ByteRange& range : ranges)
        if (range.Length() <= kPatchPiece) {
            shortBytes += range.Length();
            ++shortCount;
        }
    const size_t spread = static_cast<size_t>((shortCount + lanes - 1) / lanes);
    const size_t most = shortBytes <= kPatchPiece ? kMostRangesPerRequest
                                                  : std::clamp<size_t>(spread, 1, kMostRangesPerRequest);
    Plan plan;
    bool together = false;  // the last request takes more short pieces
    int64_t togetherBytes = 0;
    for (const ByteRange& range : ranges) {
        const int64_t length = range.Length();
        if (length <= kPatchPiece) {
            const bool joins = together && plan.Requests.back().End - plan.Requests.back().First < most &&
                               togetherBytes + length <= kPatchPiece &&
                               range.First > plan.Pieces.back().Last + 1;
            if (!joins) {
                plan.Requests.push_back(Request{plan.Pieces.size(), plan.Pieces.size(), false});
                togetherBytes = 0;
                together = true;
            }
            plan.Pieces.push_back(range);
            ++plan.Requests.back().End;
            togetherBytes += length;
            continue;
        }
        together = false;
        const int64_t share = (length + lanes - 1) / lanes;
        int64_t piece = std::min(kPatchPiece, share);
        if (unit > 0) piece = std::max<int64_t>(1, (piece + unit - 1) / unit) * unit;
        const int64_t perRequest = std::max<int64_t>(1, std::clamp(share, piece, kPatchRequest) / piece);
        for (int64_t first = range.First, k = 0; first <= range.Last; first += piece, ++k) {
            if (k % perRequest == 0)
                plan.Requests.push_back(Request{plan.Pieces.size(), plan.Pieces.size(), true});
            plan.Pieces.push_back(ByteRange{first, std::min(range.Last, first + piece - 1)});
            ++plan.Requests.back().End;
        }
    }
    return plan;
}

// A request's pieces as they were compared (and checked), and how many of them were written (or,
// comparing only, said) already.
struct Compared {
    std::vector<std::unique_ptr<DiffCollector>> Pieces;
    std::vector<std::unique_ptr<FetchedBytesCheck>> Checks;  // by piece; empty when unchecked
    size_t Settled = 0;
};

class Patcher {
public:
    Patcher(JobConnections& job, LocalFile& local, const std::vector<ByteRange>& ranges, Patching patching,
            const StretchJoiner::Done& onStretch, const std::function<void(int64_t, int64_t)>& progress,
            const FetchedChecks& checks)
        : job_(job),
          local_(local),
          plan_(MakePlan(ranges, job.Count(), checks.Of ? checks.Unit : 0)),
          patching_(patching),
          checks_(checks),
          joiner_(onStretch),
          progress_(progress),
          caller_(std::this_thread::get_id()),
          doneBefore_(job.Mailbox().Done()) {
        for (const ByteRange& piece : plan_.Pieces) total_ += piece.Length();
    }

    void Run() {
        if (progress_) progress_(0, total_);
        try {
            RunInTurns<Compared>(
                static_cast<int64_t>(plan_.Requests.size()), job_.Count(),
                [this](int worker) -> std::function<Compared(int64_t, TaskTurns&)> {
                    return [this, worker](int64_t request, TaskTurns& turns) {
                        return Fetch(worker, request, turns);
                    };
                },
                [this](int64_t, Compared& compared) {
                    Report();
                    Settle(compared, compared.Pieces.size());
                    Report();
                },
                [this] { Report(); }, [this](int worker) { job_.Cancel(worker); }, job_.Lost());
        } catch (...) {
            // What was written before the failure is said all the same.
            Report();
            joiner_.Finish();
            throw;
        }
        Report();
        joiner_.Finish();
    }

private:
    // On a worker: the request's pieces fetched and compared; each written once whole while the
    // request has its turn, or once it has it, when it would hold too much meanwhile.
    Compared Fetch(int worker, int64_t index, TaskTurns& turns) {
        const Request& request = plan_.Requests[static_cast<size_t>(index)];
        const DiffCollector::Keep keep =
            patching_ == Patching::Write ? DiffCollector::Keep::Bytes : DiffCollector::Keep::Counts;
        Compared compared;
        for (size_t i = request.First; i < request.End; ++i) {
            compared.Pieces.push_back(std::make_unique<DiffCollector>(
                local_, plan_.Pieces[i].First, plan_.Pieces[i].Length(), LocalCompare::kBlock, keep));
            if (checks_.Of) compared.Checks.push_back(checks_.Of(plan_.Pieces[i]));
        }
        // A piece's bytes, to its comparison and to its check.
        const auto feed = [&compared](size_t piece, const uint8_t* data, size_t count) {
            compared.Pieces[piece]->Feed(data, count);
            if (!compared.Checks.empty() && compared.Checks[piece]) compared.Checks[piece]->Feed(data, count);
        };
        int64_t held = 0;
        const auto whole = [&](size_t piece) {
            if (patching_ != Patching::Write) return;
            held += compared.Pieces[piece]->HeldBytes();
            if (!turns.HasTurn(index)) {
                if (held <= kHeldBeforeTurn) return;
                if (!turns.AwaitTurn(index)) throw Exception("the job stopped before these bytes' turn");
            }
            Settle(compared, piece + 1);
            held = 0;
        };
        std::vector<WantedRange> wanted;
        size_t next = 0;  // of one range's pieces, the one its bytes go to
        if (request.OneRange) {
            wanted.push_back(
                WantedRange{ByteRange{plan_.Pieces[request.First].First, plan_.Pieces[request.End - 1].Last},
                            [&](const uint8_t* data, size_t count) {
                                while (count > 0) {
                                    DiffCollector& piece = *compared.Pieces[next];
                                    const size_t n = static_cast<size_t>(std::min<int64_t>(
                                        piece.Length() - piece.Received(), static_cast<int64_t>(count)));
                                    feed(next, data, n);
                                    job_.Mailbox().AddDone(static_cast<int64_t>(n));
                                    data += n;
                                    count -= n;
                                    if (piece.Complete()) whole(next++);
                                }
                                ReportNowAndThen();
                            }});
        } else {
            for (size_t i = 0; i < compared.Pieces.size(); ++i) {
                wanted.push_back(WantedRange{plan_.Pieces[request.First + i],
                                             [this, i, &feed](const uint8_t* data, size_t count) {
                                                 feed(i, data, count);
                                                 job_.Mailbox().AddDone(static_cast<int64_t>(count));
                                                 ReportNowAndThen();
                                             }});
            }
        }
        job_.FetchRanges(worker, wanted);
        if (patching_ == Patching::Write && turns.HasTurn(index)) Settle(compared, compared.Pieces.size());
        return compared;
    }

    // Writes (or, comparing only, counts) the pieces from the first not settled up to end, in
    // offset order; their runs wait in written_ for the calling thread to say them.
    void Settle(Compared& compared, size_t end) {
        for (; compared.Settled < end; ++compared.Settled) {
            DiffCollector& piece = *compared.Pieces[compared.Settled];
            if (const auto& stop = piece.Stopped())
                throw LocalFileStopped(local_, *stop, "while it was compared");
            if (!compared.Checks.empty() && compared.Checks[compared.Settled])
                if (const auto problem = compared.Checks[compared.Settled]->Problem())
                    throw EFetchedBytesRefused(ByteRange{piece.First(), piece.First() + piece.Length() - 1},
                                               0, *problem);
            if (patching_ == Patching::Write) {
                try {
                    piece.Apply(local_, {});
                } catch (const ELocalFileError& failure) {
                    // The runs written whole before the failing one are said with the others.
                    piece.ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t differing) {
                        if (offset + length <= piece.FailedAt()) Written(offset, length, differing);
                    });
                    throw Exception(failure.Message() + "; the differing bytes before byte " +
                                    IntToStr(piece.FailedAt()) + " were written, the others were not");
                }
            }
            piece.ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t differing) {
                Written(offset, length, differing);
            });
            piece.Release();
        }
    }

    void Written(int64_t offset, int64_t length, int64_t differing) {
        const std::lock_guard<std::mutex> lock(writtenMutex_);
        written_.push_back(WrittenRun{offset, length, differing});
    }

    // On the calling thread: the runs written to the stretches said, the notices, the progress.
    void Report() {
        std::vector<WrittenRun> runs;
        {
            const std::lock_guard<std::mutex> lock(writtenMutex_);
            runs.swap(written_);
        }
        for (const WrittenRun& run : runs) joiner_.Add(run.Offset, run.Length, run.Differing);
        job_.DeliverNotices();
        if (progress_) progress_(job_.Mailbox().Done() - doneBefore_, total_);
        lastReport_ = std::chrono::steady_clock::now();
    }

    // From a fetch's bytes: when the calling thread fetches itself, it reports now and then.
    void ReportNowAndThen() {
        if (std::this_thread::get_id() != caller_) return;
        if (std::chrono::steady_clock::now() - lastReport_ >= kReportEvery) Report();
    }

    struct WrittenRun {
        int64_t Offset = 0;
        int64_t Length = 0;
        int64_t Differing = 0;
    };

    JobConnections& job_;
    LocalFile& local_;
    const Plan plan_;
    const Patching patching_;
    const FetchedChecks& checks_;
    StretchJoiner joiner_;
    const std::function<void(int64_t, int64_t)>& progress_;
    const std::thread::id caller_;
    const int64_t doneBefore_;
    int64_t total_ = 0;
    std::chrono::steady_clock::time_point lastReport_ = std::chrono::steady_clock::now();
    std::mutex writtenMutex_;
    std::vector<WrittenRun> written_;
};

}  // namespace

void PatchRanges(JobConnections& job, LocalFile& local, const std::vector<ByteRange>& ranges,
                 Patching patching, const StretchJoiner::Done& onStretch,
                 const std::function<void(int64_t done, int64_t total)>& progress,
                 const FetchedChecks& checks) {
    if (ranges.empty()) return;
    Patcher(job, local, ranges, patching, onStretch, progress, checks).Run();
}

EFetchedBytesRefused::EFetchedBytesRefused(const ByteRange& piece, int place, const std::string& why)
    : Exception(why), Piece(piece), Place(place), Why(why) {}

}  // namespace engine
