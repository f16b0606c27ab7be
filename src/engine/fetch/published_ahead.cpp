// Published files fetched ahead on the job's other connections, taken when their opener asks.
#include "engine/fetch/published_ahead.h"

#include "engine/fetch/published_file.h"

namespace engine {
namespace {

bool SameAddress(const Url& a, const Url& b) {
    return a.SameServer(b) && a.Target == b.Target && a.User == b.User && a.Password == b.Password;
}

}  // namespace

PublishedAhead::PublishedAhead(JobConnections& job, std::vector<PublishedWanted> files) : job_(job) {
    int worker = 1;
    for (PublishedWanted& file : files) {
        if (worker >= job_.Count()) break;
        auto fetch = std::make_unique<Fetch>();
        fetch->Where = std::move(file.Where);
        fetch->Worker = worker++;
        Fetch* into = fetch.get();
        RangeClient& client = job_.Client(into->Worker);
        const int64_t most = file.Most;
        into->Thread = std::thread([into, &client, most] {
            try {
                into->Answer.Bytes = FetchPublished(client, into->Where, most);
                into->Answer.Came = true;
            } catch (...) {
                // Fetched again by the caller, whose fetch says what fails.
                into->Answer = AheadAnswer{};
            }
        });
        fetches_.push_back(std::move(fetch));
    }
}

PublishedAhead::~PublishedAhead() {
    bool cancelled = false;
    for (const auto& fetch : fetches_) {
        if (!fetch->Thread.joinable()) continue;
        job_.Cancel(fetch->Worker);
        cancelled = true;
        fetch->Thread.join();
    }
    if (cancelled) job_.Uncancel();
}

AheadAnswer PublishedAhead::Take(const Url& where) {
    for (const auto& fetch : fetches_) {
        if (fetch->Taken || !SameAddress(fetch->Where, where)) continue;
        if (fetch->Thread.joinable()) fetch->Thread.join();
        fetch->Taken = true;
        job_.DeliverNotices();
        return std::move(fetch->Answer);
    }
    return {};
}

}  // namespace engine
