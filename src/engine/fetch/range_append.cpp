// The tail's pieces fetched on the workers and written in order on the calling thread.
#include "engine/fetch/range_append.h"

#include <algorithm>
#include <vector>

namespace engine {

void AppendRanges(JobConnections& job, LocalFile& local, int64_t first, int64_t last,
                  const std::function<void(int64_t end)>& written,
                  const std::function<void(int64_t done, int64_t total)>& progress) {
    const int64_t total = last - first + 1;
    const int64_t pieces = (total + kAppendPiece - 1) / kAppendPiece;
    int64_t done = 0;
    const int64_t doneBefore = job.Mailbox().Done();
    const auto report = [&] {
        job.DeliverNotices();
        if (progress) progress(std::min(total, job.Mailbox().Done() - doneBefore), total);
    };
    if (progress) progress(0, total);
    RunInOrder<std::vector<uint8_t>>(
        pieces, job.Count(),
        [&](int worker) -> std::function<std::vector<uint8_t>(int64_t)> {
            return [&job, worker, first, last](int64_t piece) {
                const int64_t from = first + piece * kAppendPiece;
                const ByteRange range{from, std::min(last, from + kAppendPiece - 1)};
                std::vector<uint8_t> bytes;
                bytes.reserve(static_cast<size_t>(range.Length()));
                WantedRange wanted{range, [&](const uint8_t* data, size_t count) {
                                       bytes.insert(bytes.end(), data, data + count);
                                       job.Mailbox().AddDone(static_cast<int64_t>(count));
                                   }};
                job.FetchRanges(worker, std::span<WantedRange>(&wanted, 1));
                return bytes;
            };
        },
        [&](int64_t, std::vector<uint8_t>& bytes) {
            local.WriteAt(first + done, bytes.data(), bytes.size());
            done += static_cast<int64_t>(bytes.size());
            if (written) written(first + done);
            report();
        },
        report, [&](int worker) { job.Cancel(worker); });
    report();
}

}  // namespace engine
