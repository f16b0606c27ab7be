// The check: the server's size first, then the probes over worker connections, several to a
// request, compared with the local file as their bytes arrive, and the summary.
#include "engine/check_job.h"

#include <algorithm>

#include "engine/fetch/job_connections.h"
#include "engine/fetch/probe_fetch.h"
#include "engine/local/local_file.h"
#include "rtl/sysutils.h"

namespace engine {
CheckSummary RunCheck(const JobSettings& settings, const std::string& path, const CheckPlan& plan,
                      const std::function<void(const ProbeResult&)>& onProbe, const JobEvents& events) {
    RequireValidPlan(plan);
    const LocalFile local(path, LocalFile::Access::Read);
    const int64_t localSize = local.Size();
    JobConnections job(settings, events);

    // The first worker's connection learns the size, and is kept for its probes.
    const int64_t serverSize = job.Client(0).Probe();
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
