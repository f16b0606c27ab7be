// The check: the server's size first, then the probes over worker connections, compared with the
// local file as their bytes arrive, and the summary.
#include "engine/check_job.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/local_compare.h"
#include "engine/local_file.h"
#include "engine/parallel_fetch.h"
#include "engine/range_client.h"
#include "engine/server_copy.h"
#include "rtl/io_error.h"
#include "rtl/sysutils.h"

namespace {

struct ProbeOutcome {
    ProbeResult Probe;
    int64_t Fetched = 0;
};

// A thread keeps up to this many connections busy when the probes are short: it sleeps for an
// answer less often, and on a fast link the waking costs more than the probe's own work (up to
// four connections the calling thread keeps them all, and no result changes threads). An answer
// waits in its socket's buffer while the ones before it are read, so long probes keep a thread
// each.
constexpr int kConnectionsPerThread = 4;
constexpr int64_t kLongestSharedProbe = 64 * 1024;

int ConnectionsPerThread(int jobs, int64_t probeLength) {
    if (probeLength > kLongestSharedProbe) return 1;
    return std::clamp(jobs, 1, kConnectionsPerThread);
}

// Finishes one probe: its answer, compared with the local file as its bytes arrive; the local
// bytes are read into block, the connection's own.
ProbeOutcome FinishProbe(RangeClient& client, const LocalFile& local, ProbeResult probe,
                         std::vector<uint8_t>& block) {
    LocalCompare compare(local, probe.Offset, probe.Length, &block);
    bool same = true;
    const int64_t before = client.BytesFetched();
    client.Take(probe.Offset, probe.Offset + probe.Length - 1, [&](const uint8_t* data, size_t count) {
        compare.Feed(data, count, [&](int64_t, const uint8_t* fetched, const uint8_t* own, size_t n) {
            same = same && std::memcmp(fetched, own, n) == 0;
        });
    });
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
    return ProbeOutcome{probe, client.BytesFetched() - before};
}

}  // namespace

CheckSummary RunCheck(const JobSettings& settings, const std::string& path, const CheckPlan& plan,
                      const std::function<void(const ProbeResult&)>& onProbe, const JobEvents& events) {
    RequireValidPlan(plan);
    const LocalFile local(path, LocalFile::Access::Read);
    const int64_t localSize = local.Size();
    JobMailbox mailbox;
    ServerCopy copy(settings.Address, ParseConnectTo(settings.ConnectTo),
                    [&mailbox](const std::string& line) { mailbox.Notice(line); });

    const int jobs = std::max(1, settings.Jobs);
    std::vector<std::unique_ptr<std::atomic<bool>>> cancelled;
    std::vector<std::unique_ptr<RangeClient>> clients;
    for (int i = 0; i < jobs; ++i) {
        cancelled.push_back(std::make_unique<std::atomic<bool>>(false));
        ClientSettings client = ClientSettingsOf(settings);
        client.Cancelled = cancelled.back().get();
        clients.push_back(std::make_unique<RangeClient>(copy, client));
    }

    // The first worker's connection learns the size, and is kept for its probes.
    const int64_t serverSize = clients[0]->Probe();
    const int64_t sizeFetched = clients[0]->BytesFetched();
    mailbox.DeliverNotices(events);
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
    int64_t fetched = sizeFetched;
    int64_t done = 0;
    if (events.Progress) events.Progress(0, probes.Count());
    RunInLanes<ProbeOutcome>(
        probes.Count(), jobs, ConnectionsPerThread(jobs, plan.Length),
        [&](int lane) -> LaneTasks<ProbeOutcome> {
            RangeClient* client = clients[static_cast<size_t>(lane)].get();
            const auto block = std::make_shared<std::vector<uint8_t>>();
            return {[client, &probes](int64_t task) {
                        const ProbeResult probe = probes.At(task);
                        client->Ask(probe.Offset, probe.Offset + probe.Length - 1);
                    },
                    [client, &local, &probes, block](int64_t task) {
                        return FinishProbe(*client, local, probes.At(task), *block);
                    }};
        },
        [&](int64_t, ProbeOutcome& outcome) {
            mailbox.DeliverNotices(events);
            tally.Add(outcome.Probe);
            fetched += outcome.Fetched;
            if (onProbe) onProbe(outcome.Probe);
            ++done;
            if (events.Progress) events.Progress(done, probes.Count());
        },
        [&] { mailbox.DeliverNotices(events); },
        [&](int lane) { cancelled[static_cast<size_t>(lane)]->store(true); });
    mailbox.DeliverNotices(events);

    CheckSummary summary = tally.Finish();
    summary.ServerSize = serverSize;
    summary.LocalSize = localSize;
    summary.BytesFetched = fetched;
    return summary;
}
