// The check: the server's size first, then the probes over worker connections, several to a
// request, compared with the local file as their bytes arrive, and the summary.
#include "engine/check_job.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "engine/fetch/job_connections.h"
#include "engine/fetch/probe_fetch.h"
#include "engine/local/local_file.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The connections of workers 1.. opened on threads of their own while the first one learns the
// size: over a far link a connection costs a round trip, and TLS one more, which then come side by
// side with the size's request rather than after it. One that cannot be opened is left as it is:
// its first probe opens it again, and says why when it cannot.
class EarlyConnections {
public:
    explicit EarlyConnections(JobConnections& job) : job_(job) {
        for (int worker = 1; worker < job.Count(); ++worker)
            threads_.emplace_back([this, worker] {
                try {
                    job_.Client(worker).Connect();
                } catch (const std::exception&) {
                }
            });
    }
    // Once they are open, or given up, and the cancelling undone.
    void Wait() {
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        job_.Uncancel();
    }
    // When the job fails before they are needed: their waits end at once.
    ~EarlyConnections() {
        if (threads_.empty()) return;
        for (int worker = 1; worker < job_.Count(); ++worker) job_.Cancel(worker);
        for (std::thread& thread : threads_) thread.join();
    }
    EarlyConnections(const EarlyConnections&) = delete;
    EarlyConnections& operator=(const EarlyConnections&) = delete;

private:
    JobConnections& job_;
    std::vector<std::thread> threads_;
};

// The copy's size from the first worker's connection, or, when the server did not serve that one
// (it takes fewer connections than the job opens, and the early ones came first), from the next
// worker's that it serves.
int64_t ProbeTheSize(JobConnections& job, EarlyConnections& early) {
    for (int worker = 0;; ++worker) {
        try {
            return job.Client(worker).Probe();
        } catch (const EConnectionUnserved&) {
            if (worker + 1 >= job.Count()) throw;
            early.Wait();
        }
    }
}

}  // namespace

CheckSummary RunCheck(const JobSettings& settings, const std::string& path, const CheckPlan& plan,
                      const std::function<void(const ProbeResult&)>& onProbe, const JobEvents& events) {
    RequireValidPlan(plan);
    const LocalFile local(path, LocalFile::Access::Read);
    const int64_t localSize = local.Size();
    JobConnections job(settings, events);

    // The first worker's connection learns the size, and is kept for its probes.
    EarlyConnections early(job);
    const int64_t serverSize = ProbeTheSize(job, early);
    early.Wait();
    job.DeliverNotices();
    if (serverSize != localSize && events.Notice)
        events.Notice("the server's copy holds " + IntToStr(serverSize) + " bytes, the local file " +
                      IntToStr(localSize));

    // Like cmp, the bytes both copies hold are compared; a size that differs is a difference too.
    const int64_t commonSize = std::min(serverSize, localSize);
    if (plan.From > 0 && plan.From >= commonSize)
        throw Exception("the check would start at byte " + IntToStr(plan.From) + ", past the end of the " +
                        IntToStr(commonSize) + " bytes both copies hold");
    const ProbeList probes(plan, commonSize);
    CheckTally tally(probes.Start(), probes.End());
    int64_t done = 0;
    if (events.Progress) events.Progress(0, probes.Count());
    FetchProbes(
        job, local, probes.Count(), [&probes](int64_t index) { return probes.At(index); },
        [&](const ProbeResult& probe) {
            tally.Add(probe);
            if (onProbe) onProbe(probe);
            ++done;
            if (events.Progress) events.Progress(done, probes.Count());
        },
        ProbesPerRequest(probes.Count(), plan.Length, job.Count()));

    CheckSummary summary = tally.Finish();
    summary.ServerSize = serverSize;
    summary.LocalSize = localSize;
    summary.BytesFetched = job.BytesFetched();
    return summary;
}

}  // namespace engine
