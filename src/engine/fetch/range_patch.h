// Ranges of the server's copy fetched over the connections of a job, several at once, each
// compared with the local file as its bytes arrive, keeping only the bytes that differ; each piece
// of a range, once it has arrived whole from the exact answer, has its differing bytes written
// over the local file, piece after piece in offset order, so the file holds each byte either as it
// was or as the server has it, and what was written has been said. The one runner of the job's
// comparisons: of damaged stretches, and of every byte (--full), which is fetched once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/fetch/fetched_check.h"
#include "engine/fetch/job_connections.h"
#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"

namespace engine {
// Joins differing runs that come in offset order into stretches: runs apart by no more than
// DiffCollector's gap (the same rule that joins runs inside one range) make one stretch, so a
// stretch does not break where two pieces meet.
class StretchJoiner {
public:
    using Done = std::function<void(const ByteRange& stretch, int64_t differing)>;
    explicit StretchJoiner(Done done) : done_(std::move(done)) {}
    void Add(int64_t offset, int64_t length, int64_t differing);
    // The open stretch, if any, is done.
    void Finish();

private:
    Done done_;
    bool open_ = false;
    ByteRange stretch_;
    int64_t differing_ = 0;
};

// The longest piece whose differing bytes are held before they are written: longer ranges are
// compared in pieces of this length (shorter ones, so that each connection gets one, when a range
// is shorter than a piece per connection), so the differing bytes held at once stay few whatever
// the stretch.
constexpr int64_t kPatchPiece = 4 << 20;
// The longest range asked for with one request: the pieces of a long range are asked for together,
// up to this many bytes, so that far away the round trip before each answer costs little.
constexpr int64_t kPatchRequest = 64 << 20;

// What becomes of the differing bytes found.
enum class Patching {
    Write,        // written over the local file
    CompareOnly,  // only said (a dry run): nothing is held or written
};

// Fetches the ranges (in offset order, apart, within the local file) over the job's connections
// and compares them with local; with Patching::Write the differing bytes of each piece are written
// once it has arrived whole and passed its check (checks: the pieces then start at multiples of
// its unit, and the ranges should). Each stretch of differing bytes reaches onStretch in offset
// order, on the calling thread, once written; progress(done, total) counts the bytes fetched, on
// the calling thread, a few times a second. Fails as a fetch does (the network, the answer, the
// copy changing), when a piece fails its check (EFetchedBytesRefused: nothing of it was written),
// or when the local file cannot be read or written (ELocalFileError, saying which bytes were
// written); the bytes written before the failure are in the stretches said, and no others.
void PatchRanges(JobConnections& job, LocalFile& local, const std::vector<ByteRange>& ranges,
                 Patching patching, const StretchJoiner::Done& onStretch,
                 const std::function<void(int64_t done, int64_t total)>& progress,
                 const FetchedChecks& checks = {});

}  // namespace engine
