// Published files asked for ahead: each fetched over a connection of the job that the calling
// thread is not using, while that thread fetches another, so that looking for several costs the
// round trips of one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/fetch/job_connections.h"
#include "engine/http/url.h"

namespace engine {
// A file to ask for ahead, and the most bytes it may hold (a longer one is not kept).
struct PublishedWanted {
    Url Where;
    int64_t Most = 0;
};

// What came for a file asked ahead.
struct AheadAnswer {
    // False: it was not asked ahead, or the fetch failed or found it longer than its bound; the
    // caller fetches it itself, as it would have, and meets the failure there if there is one.
    bool Came = false;
    std::optional<std::vector<uint8_t>> Bytes;  // nothing: the server has none (404, 410)
};

class PublishedAhead {
public:
    // Starts fetching the files, the first over the job's client 1, the next over client 2, and so
    // on; those it has no client for are not asked ahead. Client 0 stays the calling thread's.
    PublishedAhead(JobConnections& job, std::vector<PublishedWanted> files);
    // What is still under way is stopped and waited for; the job's clients are usable again then.
    ~PublishedAhead();
    PublishedAhead(const PublishedAhead&) = delete;
    PublishedAhead& operator=(const PublishedAhead&) = delete;

    // The answer for where, waiting for it to come; each is taken once. On the calling thread.
    AheadAnswer Take(const Url& where);

private:
    struct Fetch {
        Url Where;
        int Worker = 0;
        std::thread Thread;
        AheadAnswer Answer;
        bool Taken = false;
    };

    JobConnections& job_;
    std::vector<std::unique_ptr<Fetch>> fetches_;
};

}  // namespace engine
