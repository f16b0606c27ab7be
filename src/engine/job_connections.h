// The connections of one job: the server's copy they share (its address and validator), one range
// client per worker with the flag that ends its waits, and the mailbox through which the workers'
// notices reach the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/job_settings.h"
#include "engine/parallel_fetch.h"
#include "engine/range_client.h"
#include "engine/server_copy.h"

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
    JobMailbox& Mailbox() { return mailbox_; }
    const JobEvents& Events() const { return events_; }
    // From any thread: the worker's running request is no longer wanted.
    void Cancel(int worker) { cancelled_[static_cast<size_t>(worker)]->store(true); }
    // On the calling thread: the notices that came, to the job's events.
    void DeliverNotices() { mailbox_.DeliverNotices(events_); }
    // Body bytes received by every client so far; on the calling thread, between runs of workers.
    int64_t BytesFetched() const;

private:
    const JobEvents& events_;
    JobMailbox mailbox_;
    ServerCopy copy_;
    std::vector<std::unique_ptr<std::atomic<bool>>> cancelled_;
    std::vector<std::unique_ptr<RangeClient>> clients_;
};
