// The connections of one job: the server's copy they share (its address and validator), one range
// client per worker with the flag that ends its waits, and the mailbox through which the workers'
// notices reach the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/fetch/job_mailbox.h"
#include "engine/fetch/parallel_fetch.h"
#include "engine/fetch/range_client.h"
#include "engine/fetch/server_copy.h"
#include "engine/job_settings.h"

namespace engine {
// The most ranges one request asks for: its Range line stays short (nginx reads heads of 8 KiB),
// and a part's head costs about a hundred bytes where a request's answer costs three.
constexpr size_t kMostRangesPerRequest = 64;

class JobConnections {
public:
    // settings.Jobs clients (at least one); the copy's notices go through the mailbox to
    // events.Notice, which must outlive the connections.
    JobConnections(const JobSettings& settings, const JobEvents& events);
    JobConnections(const JobConnections&) = delete;
    JobConnections& operator=(const JobConnections&) = delete;

    int Count() const { return static_cast<int>(clients_.size()); }
    RangeClient& Client(int worker) { return *clients_[static_cast<size_t>(worker)]; }
    ServerCopy& Copy() { return copy_; }
    const ServerCopy& Copy() const { return copy_; }
    JobMailbox& Mailbox() { return mailbox_; }
    const JobEvents& Events() const { return events_; }
    // From any thread: the worker's running request is no longer wanted.
    void Cancel(int worker) { cancelled_[static_cast<size_t>(worker)]->store(true); }
    // On the calling thread, once no worker runs: a job that goes on after a run that stopped
    // uses every connection again (a stopped one has closed its connection and opens a new one).
    void Uncancel() {
        for (const auto& cancelled : cancelled_) cancelled->store(false);
    }
    // For the lanes' runs (LaneLost): a worker whose connection the server did not serve
    // (EConnectionUnserved) is given up while others serve, and that is said once.
    LaneLost Lost() {
        return [this](int worker, const std::exception_ptr& error) { return LostWorker(worker, error); };
    }
    // On the calling thread: the notices that came, to the job's events.
    void DeliverNotices() { mailbox_.DeliverNotices(events_); }
    // Body bytes received by every client so far; on the calling thread, between runs of workers.
    int64_t BytesFetched() const;
    // The copy's size (RangeClient::Probe) over a connection of its own, which none of the clients
    // uses: for a caller whose client is in the middle of another answer. On the calling thread.
    int64_t ProbeAside();

    // Fetches the ranges (in any order; they may touch or overlap) over the worker's client with as
    // few requests as the server allows, each range's bytes to its own sink: several ranges to a
    // request while it answers them so; once it does not, the ranges it did not give are asked for
    // one at a time, and so is every range after them in the job (said once). From any worker's
    // thread.
    void FetchRanges(int worker, std::span<WantedRange> ranges);

private:
    bool LostWorker(int worker, const std::exception_ptr& error);

    const JobEvents& events_;
    JobMailbox mailbox_;
    ServerCopy copy_;
    std::vector<std::unique_ptr<std::atomic<bool>>> cancelled_;
    std::vector<std::unique_ptr<RangeClient>> clients_;
    ClientSettings settings_;                // of the connection ProbeAside opens
    int64_t fetchedAside_ = 0;               // by it
    std::atomic<bool> severalRanges_{true};  // the server answers requests for several ranges
    std::atomic<bool> lostSaid_{false};
};

}  // namespace engine
