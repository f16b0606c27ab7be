// Ranges of the server's copy fetched over the connections of a job, several at once, each compared
// with the local file as its bytes arrive; once a range has arrived whole as the exact answer, the
// bytes that differ are written over the local file, range after range in offset order on the
// calling thread, so the file holds each byte either as it was or as the server has it, and what
// was written has been said. The differing runs are handed on as stretches.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/fetch/check_plan.h"
#include "engine/fetch/job_connections.h"
#include "engine/local/local_file.h"

namespace engine {
// A stretch of differing bytes: from its first differing byte to its last, and how many differ.
struct DifferingStretch {
    int64_t First = 0;
    int64_t Last = 0;
    int64_t Differing = 0;
};

// Joins differing runs that come in offset order into stretches: runs apart by no more than
// DiffCollector's gap (the same rule that joins runs inside one range) make one stretch, so a
// stretch does not break where two ranges meet.
class StretchJoiner {
public:
    explicit StretchJoiner(std::function<void(const DifferingStretch&)> done) : done_(std::move(done)) {}
    void Add(int64_t offset, int64_t length, int64_t differing);
    // The open stretch, if any, is done.
    void Finish();

private:
    std::function<void(const DifferingStretch&)> done_;
    bool open_ = false;
    DifferingStretch stretch_;
};

// The longest range fetched as one request: longer ranges are fetched in pieces of this length, so
// the differing bytes held at once stay few whatever the stretch.
constexpr int64_t kPatchPiece = 4 << 20;

// Fetches the ranges (each [First, Last], in offset order, within the local file) over the job's
// connections and compares them with local; the differing bytes of each are written once it has
// arrived whole. Each stretch of differing bytes reaches
// onStretch in offset order, once written; progress(done, total) counts the bytes fetched, on the
// calling thread. Fails as a fetch does (the network, the answer, the copy changing), or when the
// local file cannot be read or written (ELocalFileError, saying which bytes were written); the
// bytes written before the failure are in the stretches said, and no others (a failed write also
// says where it stopped).
void PatchRanges(JobConnections& job, LocalFile& local, const std::vector<ByteRange>& ranges,
                 const std::function<void(const DifferingStretch&)>& onStretch,
                 const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
