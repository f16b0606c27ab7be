// The check: the server's size first, then the probes over worker connections, compared with the
// local file as their bytes arrive, and the summary.
#include "engine/check_job.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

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

// Fetches one probe and compares it with the local file as its bytes arrive.
ProbeOutcome RunProbe(RangeClient& client, const LocalFile& local, ProbeResult probe) {
    LocalCompare compare(local, probe.Offset, probe.Length);
    bool same = true;
    const int64_t before = client.BytesFetched();
    client.Fetch(probe.Offset, probe.Offset + probe.Length - 1, [&](const uint8_t* data, size_t count) {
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
    RunInOrder<ProbeOutcome>(
        probes.Count(), jobs,
        [&](int worker) -> std::function<ProbeOutcome(int64_t)> {
            RangeClient* client = clients[static_cast<size_t>(worker)].get();
            return
                [client, &local, &probes](int64_t task) { return RunProbe(*client, local, probes.At(task)); };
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
        [&](int worker) { cancelled[static_cast<size_t>(worker)]->store(true); });
    mailbox.DeliverNotices(events);

    CheckSummary summary = tally.Finish();
    summary.ServerSize = serverSize;
    summary.LocalSize = localSize;
    summary.BytesFetched = fetched;
    return summary;
}
