// The tail's pieces fetched on the workers and written in order on the calling thread.
#include "engine/fetch/range_append.h"

#include <algorithm>
#include <vector>

#include "rtl/exception.h"
#include "rtl/sysutils.h"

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
            // Another program may have cut the file meanwhile: bytes written past its end would
            // leave a hole of zeros before them.
            const int64_t size = local.Size();
            if (size != first + done)
                throw Exception("the local file " + local.Path() + " became " + IntToStr(size) +
                                " bytes long while its missing tail was appended at byte " +
                                IntToStr(first + done) +
                                ": another program changed it, and nothing more was written");
            try {
                local.WriteAt(first + done, bytes.data(), bytes.size());
            } catch (const ELocalFileError& failure) {
                // The bytes before the failure are written: the file grew by them.
                done += static_cast<int64_t>(failure.Done);
                if (written && failure.Done > 0) written(first + done);
                throw;
            }
            done += static_cast<int64_t>(bytes.size());
            if (written) written(first + done);
            report();
        },
        report, [&](int worker) { job.Cancel(worker); }, job.Lost());
    report();
}

}  // namespace engine
