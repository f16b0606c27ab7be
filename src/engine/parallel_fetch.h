// Tasks run on worker threads, several at once, their results handed to the calling thread in
// task order. Each worker keeps its own state (a RangeClient with its kept connection); a task
// starts only while it is at most a few tasks ahead of the oldest result not yet handed on, so
// memory stays flat however many tasks there are. The first failure stops the job: no further
// task starts, the tasks before the failed one finish and their results are handed on, the
// workers are joined, and the failure is thrown on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/job_settings.h"

// What workers tell the calling thread besides their results: lines for the user and work done.
// Safe to use from any thread; the calling thread passes it on to the job's events.
class JobMailbox {
public:
    void Notice(const std::string& line);
    void AddDone(int64_t amount) { done_.fetch_add(amount, std::memory_order_relaxed); }
    int64_t Done() const { return done_.load(std::memory_order_relaxed); }
    // On the calling thread: the notices that came, in order, to events.Notice.
    void DeliverNotices(const JobEvents& events);

private:
    std::mutex mutex_;
    std::deque<std::string> notices_;
    std::atomic<int64_t> done_{0};
};

namespace parallel_fetch {

// A task's outcome as the calling thread receives it: a closure that hands the result on.
using Delivery = std::function<void()>;
// Runs task index on the worker that made it; returns what the calling thread is to do with its
// result.
using TaskRunner = std::function<Delivery(int64_t task)>;

// The untyped engine of RunInOrder.
void Run(int64_t tasks, int workers, const std::function<TaskRunner(int worker)>& makeWorker,
         const std::function<void()>& wake, const std::function<void(int worker)>& cancel);

}  // namespace parallel_fetch

// Runs tasks 0..tasks-1 over up to `workers` threads (never more than there are tasks; one worker
// is the calling thread itself).
// makeWorker(worker) is called once per worker, on the calling thread, and returns the function
// that runs one task on that worker's thread; it owns the worker's state (its client, its
// buffers). deliver receives every result on the calling thread, in task order. wake is called on
// the calling thread before results are handed on and at least every tenth of a second while it
// waits, for progress and notices. cancel(worker), called from any thread, tells a worker that its
// running task is no longer wanted (it runs after the failed one): its waits on the network should
// end at once.
template <class Result>
void RunInOrder(int64_t tasks, int workers,
                const std::function<std::function<Result(int64_t)>(int worker)>& makeWorker,
                const std::function<void(int64_t task, Result& result)>& deliver,
                const std::function<void()>& wake, const std::function<void(int worker)>& cancel = {}) {
    parallel_fetch::Run(
        tasks, workers,
        [&](int worker) -> parallel_fetch::TaskRunner {
            auto run = makeWorker(worker);
            return [run = std::move(run), &deliver](int64_t task) -> parallel_fetch::Delivery {
                auto result = std::make_shared<Result>(run(task));
                return [result, task, &deliver] { deliver(task, *result); };
            };
        },
        wake, cancel);
}
