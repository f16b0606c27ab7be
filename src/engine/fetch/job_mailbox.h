// What a job's workers tell its calling thread besides their results: lines for the user and work
// done. Safe to use from any thread; the calling thread passes it on to the job's events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/job_settings.h"

namespace engine {
class JobMailbox {
public:
    void Notice(const std::string& line);
    void AddDone(int64_t amount) { done_.fetch_add(amount, std::memory_order_relaxed); }
    int64_t Done() const { return done_.load(std::memory_order_relaxed); }
    // On the calling thread: the notices that came, in order, to events.Notice.
    void DeliverNotices(const JobEvents& events);

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
    std::atomic<int64_t> done_{0};
};

}  // namespace engine
