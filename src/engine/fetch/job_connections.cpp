// The clients of one job over one shared server copy.
#include "engine/fetch/job_connections.h"

#include <algorithm>

namespace engine {
// Gives each worker its own range client over one shared server copy, and fetches batches of
// ranges through them. The workers' notices go into the mailbox instead of straight to the events,
// so they can be passed on from the calling thread. Whether combined requests work and whether a
// lost connection was already reported are atomic flags shared by all workers, so what one worker
// learns holds for the whole job.
JobConnections::JobConnections(const JobSettings& settings, const JobEvents& events)
    : events_(events),
      copy_(settings.Address, RouteOf(settings), [this](const std::string& line) { mailbox_.Notice(line); }),
      settings_(ClientSettingsOf(settings)) {
    const int jobs = std::max(1, settings.Jobs);
    for (int i = 0; i < jobs; ++i) {
        // Each flag is allocated separately, so the raw pointer handed to its client stays valid
        // while the vector grows.
        cancelled_.push_back(std::make_unique<std::atomic<bool>>(false));
        ClientSettings client = ClientSettingsOf(settings);
        client.Cancelled = cancelled_.back().get();
        clients_.push_back(std::make_unique<RangeClient>(copy_, client));
    }
}

int64_t JobConnections::ProbeAside() {
    RangeClient aside(copy_, settings_);
    const int64_t size = aside.Probe();
    // The client ends with this call, so its byte count is kept here for BytesFetched.
    fetchedAside_ += aside.BytesFetched();
    return size;
}

int64_t JobConnections::BytesFetched() const {
    int64_t total = fetchedAside_;
    for (const auto& client : clients_) total += client->BytesFetched();
    return total;
}

bool JobConnections::LostWorker(int worker, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const EConnectionUnserved& unserved) {
        // Several workers may get here at once; exchange lets just the first one report.
        if (!lostSaid_.exchange(true))
            mailbox_.Notice("the server did not serve connection " + std::to_string(worker + 1) + " of " +
                            std::to_string(Count()) + " (" + unserved.Message() +
                            "): going on with the connections it serves");
        return true;
    } catch (...) {
        return false;
    }
}

void JobConnections::FetchRanges(int worker, std::span<WantedRange> ranges) {
    RangeClient& client = Client(worker);
    // One request holds ranges in offset order, apart from each other; one that touches or
    // overlaps a range before it is asked for alone.
    std::vector<WantedRange*> order;
    for (WantedRange& range : ranges) order.push_back(&range);
    std::stable_sort(order.begin(), order.end(), [](const WantedRange* a, const WantedRange* b) {
        return a->Range.First < b->Range.First;
    });
    std::vector<WantedRange*> together;
    // With 0-99, 100-199 and 300-399, the second touches the first and is left out; the third is
    // compared with 99 and joins. The loop at the end fetches 100-199 alone.
    for (WantedRange* range : order)
        if (together.empty() || range->Range.First > together.back()->Range.Last + 1)
            together.push_back(range);
    if (together.size() > 1 && severalRanges_.load(std::memory_order_relaxed)) {
        client.FetchRanges(together);
        const bool allCame = std::all_of(together.begin(), together.end(),
                                         [](const WantedRange* range) { return range->Came; });
        // A single range left out turns combined requests off for every worker, and exchange keeps
        // the notice to one.
        if (!allCame && severalRanges_.exchange(false))
            mailbox_.Notice(
                "the server does not answer a request for several ranges with them: one range a request");
    }
    // Came decides what is still owed, so ranges already delivered by the combined request do not
    // reach their sinks twice.
    for (WantedRange& range : ranges)
        if (!range.Came) {
            client.Fetch(range.Range.First, range.Range.Last, range.Sink);
            range.Came = true;
        }
}

}  // namespace engine
