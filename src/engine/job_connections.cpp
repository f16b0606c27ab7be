// The clients of one job over one shared server copy.
#include "engine/job_connections.h"

#include <algorithm>

// Each worker has a client and a cancel flag under the same index, and the clients share one
// server copy. A worker's ranges go out first as one combined request, and those that did not come
// are then fetched one by one. The first combined request that falls short clears a flag seen by
// every worker, which ends such requests for the rest of the job. Notices wait in the mailbox
// until the calling thread delivers them.
JobConnections::JobConnections(const JobSettings& settings, const JobEvents& events)
    : events_(events),
      copy_(settings.Address, ParseConnectTo(settings.ConnectTo),
            [this](const std::string& line) { mailbox_.Notice(line); }) {
    const int jobs = std::max(1, settings.Jobs);
    for (int i = 0; i < jobs; ++i) {
        cancelled_.push_back(std::make_unique<std::atomic<bool>>(false));
        ClientSettings client = ClientSettingsOf(settings);
        // The client keeps a bare pointer, so each flag has its own allocation: its address holds
        // while cancelled_ grows.
        client.Cancelled = cancelled_.back().get();
        clients_.push_back(std::make_unique<RangeClient>(copy_, client));
    }
}

int64_t JobConnections::BytesFetched() const {
    int64_t total = 0;
    for (const auto& client : clients_) total += client->BytesFetched();
    return total;
}
