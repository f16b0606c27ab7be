// The clients of one job over one shared server copy.
#include "engine/fetch/job_connections.h"

#include <algorithm>
#include <numeric>

namespace engine {
JobConnections::JobConnections(const JobSettings& settings, const JobEvents& events)
    : events_(events), copy_(settings.Address, settings.ConnectTo, [this](const std::string& line) {
          mailbox_.Notice(line);
      }) {
    const int jobs = std::max(1, settings.Jobs);
    for (int i = 0; i < jobs; ++i) {
        cancelled_.push_back(std::make_unique<std::atomic<bool>>(false));
        ClientSettings client = ClientSettingsOf(settings);
        client.Cancelled = cancelled_.back().get();
        clients_.push_back(std::make_unique<RangeClient>(copy_, client));
    }
}

int64_t JobConnections::BytesFetched() const {
    int64_t total = 0;
    for (const auto& client : clients_) total += client->BytesFetched();
    return total;
}

void JobConnections::FetchRanges(int worker, const std::vector<ByteRange>& ranges, const RangeSink& sink) {
    RangeClient& client = Client(worker);
    std::vector<bool> came(ranges.size(), false);
    // One request holds ranges in offset order, apart from each other; one that touches or
    // overlaps a range before it is asked for alone.
    std::vector<size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ranges[a].First < ranges[b].First; });
    std::vector<size_t> together;
    for (const size_t i : order)
        if (together.empty() || ranges[i].First > ranges[together.back()].Last + 1) together.push_back(i);
    if (together.size() > 1 && severalRanges_.load(std::memory_order_relaxed)) {
        std::vector<ByteRange> asked;
        for (const size_t i : together) asked.push_back(ranges[i]);
        const std::vector<bool> got = client.FetchRanges(
            asked, [&](size_t k, const uint8_t* data, size_t count) { sink(together[k], data, count); });
        for (size_t k = 0; k < together.size(); ++k) came[together[k]] = got[k];
        if (std::find(got.begin(), got.end(), false) != got.end() && severalRanges_.exchange(false))
            mailbox_.Notice(
                "the server does not answer a request for several ranges with them: one range a request");
    }
    for (size_t i = 0; i < ranges.size(); ++i)
        if (!came[i])
            client.Fetch(ranges[i].First, ranges[i].Last,
                         [&](const uint8_t* data, size_t count) { sink(i, data, count); });
}

}  // namespace engine
