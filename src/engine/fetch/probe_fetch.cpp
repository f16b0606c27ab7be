// Fetching probes and comparing them with the local file on the workers.
#include "engine/fetch/probe_fetch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/local/local_compare.h"

namespace engine {
namespace {

// Fails when the local file stopped the comparison of a probe short.
void RequireCompared(const LocalCompare& compare, const LocalFile& local) {
    if (const auto& stop = compare.Stopped()) throw LocalFileStopped(local, *stop, "during the check");
}

// A thread keeps up to this many connections busy when the probes are short: it sleeps for an
// answer less often, and on a fast link the waking costs more than the probe's own work (up to
// four connections the calling thread keeps them all, and no result changes threads). An answer
// waits in its socket's buffer while the ones before it are read, so long probes keep a thread
// each.
constexpr int kConnectionsPerThread = 4;
constexpr int64_t kLongestSharedProbe = 64 * 1024;

int ConnectionsPerThread(int connections, int64_t longestProbe) {
    if (longestProbe > kLongestSharedProbe) return 1;
    return std::clamp(connections, 1, kConnectionsPerThread);
}

// Finishes one probe whose request its client has sent: the answer, compared with the local file
// as its bytes arrive; the local bytes are read into block, the connection's own.
ProbeResult FinishProbe(RangeClient& client, const LocalFile& local, ProbeResult probe,
                        std::vector<uint8_t>& block) {
    LocalCompare compare(local, probe.Offset, probe.Length, &block);
    bool same = true;
    client.Take(probe.Offset, probe.Offset + probe.Length - 1, [&](const uint8_t* data, size_t count) {
        compare.Feed(data, count, [&](int64_t, const uint8_t* fetched, const uint8_t* own, size_t n) {
            same = same && std::memcmp(fetched, own, n) == 0;
        });
    });
    RequireCompared(compare, local);
    probe.Ok = same;
    return probe;
}

// The probes a request compared before it failed, by task: the job's failure comes after every
// result before the failing probe, those of its own request's first probes too.
class ComparedBeforeFailure {
public:
    void Keep(int64_t task, std::vector<ProbeResult> probes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        kept_[task] = std::move(probes);
    }
    std::vector<ProbeResult> Take(int64_t task) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = kept_.find(task);
        return found == kept_.end() ? std::vector<ProbeResult>{} : std::move(found->second);
    }

private:
    std::mutex mutex_;
    std::map<int64_t, std::vector<ProbeResult>> kept_;
};

// Fetches probes first..end-1 with as few requests as the server allows, each compared with the
// local file as its bytes arrive. When the request fails part of the way, the probes it compared
// before the first one it did not are kept under its task before the failure goes on.
std::vector<ProbeResult> FetchProbeBatch(JobConnections& job, int worker, const LocalFile& local,
                                         const std::function<ProbeResult(int64_t index)>& probeAt,
                                         int64_t task, int64_t first, int64_t end,
                                         ComparedBeforeFailure& compared) {
    std::vector<ProbeResult> probes;
    std::vector<std::unique_ptr<LocalCompare>> compares;
    std::vector<WantedRange> ranges;
    for (int64_t i = first; i < end; ++i) {
        probes.push_back(probeAt(i));
        probes.back().Ok = true;
        compares.push_back(std::make_unique<LocalCompare>(local, probes.back().Offset, probes.back().Length));
    }
    for (size_t i = 0; i < probes.size(); ++i) {
        bool& same = probes[i].Ok;
        LocalCompare& compare = *compares[i];
        const auto match = [&same](int64_t, const uint8_t* fetched, const uint8_t* own, size_t n) {
            same = same && std::memcmp(fetched, own, n) == 0;
        };
        ranges.push_back(WantedRange{
            ByteRange{probes[i].Offset, probes[i].Offset + probes[i].Length - 1},
            [&compare, match](const uint8_t* data, size_t count) { compare.Feed(data, count, match); }});
    }
    try {
        job.FetchRanges(worker, ranges);
        for (const auto& compare : compares) RequireCompared(*compare, local);
    } catch (...) {
        size_t done = 0;
        while (done < probes.size() && compares[done]->Received() == probes[done].Length &&
               !compares[done]->Stopped())
            ++done;
        if (done > 0) {
            probes.resize(done);
            compared.Keep(task, std::move(probes));
        }
        throw;
    }
    return probes;
}

}  // namespace

int64_t ProbesPerRequest(int64_t count, int64_t probeLength, int connections) {
    const int64_t requests = 4 * static_cast<int64_t>(std::max(connections, 1));
    const int64_t most = std::clamp<int64_t>(kMostProbeBytesPerRequest / std::max<int64_t>(probeLength, 1), 1,
                                             static_cast<int64_t>(kMostRangesPerRequest));
    return std::clamp<int64_t>((count + requests - 1) / requests, 1, most);
}

void FetchProbes(JobConnections& job, const LocalFile& local, int64_t count,
                 const std::function<ProbeResult(int64_t index)>& probeAt,
                 const std::function<void(const ProbeResult&)>& onResult, int64_t perRequest) {
    if (perRequest <= 1) {
        int64_t longest = 0;
        for (int64_t i = 0; i < count; ++i) longest = std::max(longest, probeAt(i).Length);
        RunInLanes<ProbeResult>(
            count, job.Count(), ConnectionsPerThread(job.Count(), longest),
            [&](int lane) -> LaneTasks<ProbeResult> {
                RangeClient* client = &job.Client(lane);
                const auto block = std::make_shared<std::vector<uint8_t>>();
                return {[client, &probeAt](int64_t task) {
                            const ProbeResult probe = probeAt(task);
                            client->Ask(probe.Offset, probe.Offset + probe.Length - 1);
                        },
                        [client, &local, &probeAt, block](int64_t task) {
                            return FinishProbe(*client, local, probeAt(task), *block);
                        }};
            },
            [&](int64_t, ProbeResult& probe) {
                job.DeliverNotices();
                if (onResult) onResult(probe);
            },
            [&] { job.DeliverNotices(); }, [&](int worker) { job.Cancel(worker); }, job.Lost());
        job.DeliverNotices();
        return;
    }
    ComparedBeforeFailure compared;
    int64_t handed = 0;      // requests whose results reached onResult
    bool handingOn = false;  // true while onResult runs: a failure there is the caller's
    try {
        RunInOrder<std::vector<ProbeResult>>(
            (count + perRequest - 1) / perRequest, job.Count(),
            [&](int worker) -> std::function<std::vector<ProbeResult>(int64_t)> {
                return [&job, worker, &local, &probeAt, count, perRequest, &compared](int64_t task) {
                    return FetchProbeBatch(job, worker, local, probeAt, task, task * perRequest,
                                           std::min(count, (task + 1) * perRequest), compared);
                };
            },
            [&](int64_t, std::vector<ProbeResult>& probes) {
                handingOn = true;
                job.DeliverNotices();
                if (onResult)
                    for (const ProbeResult& probe : probes) onResult(probe);
                handingOn = false;
                ++handed;
            },
            [&] { job.DeliverNotices(); }, [&](int worker) { job.Cancel(worker); }, job.Lost());
    } catch (...) {
        // A request failed: the job ended there, after every request before it was handed on.
        if (!handingOn && onResult) {
            const std::vector<ProbeResult> probes = compared.Take(handed);
            if (!probes.empty()) job.DeliverNotices();
            for (const ProbeResult& probe : probes) onResult(probe);
        }
        throw;
    }
    job.DeliverNotices();
}

}  // namespace engine
