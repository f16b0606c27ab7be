// Fetching probes and comparing them with the local file on the workers.
#include "engine/probe_fetch.h"

#include <cstring>

#include "engine/local_compare.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace {

// Fetches one probe and compares it with the local file as its bytes arrive.
ProbeResult FetchProbe(RangeClient& client, const LocalFile& local, ProbeResult probe) {
    LocalCompare compare(local, probe.Offset, probe.Length);
    bool same = true;
    // The last position is inclusive: a probe at offset 100 with length 50 asks for bytes 100 to
    // 149.
    client.Fetch(probe.Offset, probe.Offset + probe.Length - 1, [&](const uint8_t* data, size_t count) {
        compare.Feed(data, count, [&](int64_t, const uint8_t* fetched, const uint8_t* own, size_t n) {
            // One differing run settles it: same stays false and later runs skip the memcmp.
            same = same && std::memcmp(fetched, own, n) == 0;
        });
    });
    // Must come before same is used: after a failed local read, same covers only the bytes
    // compared until then.
    if (const auto& stop = compare.Stopped()) {
        if (stop->IoCode == kIoReadBeyondEnd)
            throw ELocalFileError("the local file " + local.Path() + " ended at byte " +
                                      IntToStr(stop->Offset) + " during the check",
                                  stop->IoCode, 0);
        throw ELocalFileError(
            "cannot read the local file " + local.Path() + " at byte " + IntToStr(stop->Offset), stop->IoCode,
            0);
    }
    probe.Ok = same;
    return probe;
}

}  // namespace

// probeAt runs on the worker threads, possibly several at once, so it must tolerate concurrent
// calls; onResult runs on the calling thread, in index order.
void FetchProbes(JobConnections& job, const LocalFile& local, int64_t count,
                 const std::function<ProbeResult(int64_t index)>& probeAt,
                 const std::function<void(const ProbeResult&)>& onResult) {
    RunInOrder<ProbeResult>(
        count, job.Count(),
        [&](int worker) -> std::function<ProbeResult(int64_t)> {
            // Looked up once per worker on the calling thread, so each worker's tasks reuse one
            // client.
            RangeClient* client = &job.Client(worker);
            return [client, &local, &probeAt](int64_t task) {
                return FetchProbe(*client, local, probeAt(task));
            };
        },
        [&](int64_t, ProbeResult& probe) {
            job.DeliverNotices();
            if (onResult) onResult(probe);
        },
        [&] { job.DeliverNotices(); }, [&](int worker) { job.Cancel(worker); });
    // Picks up notices queued since the last result was handed on, or with a count of 0, when
    // neither callback above runs.
    job.DeliverNotices();
}
