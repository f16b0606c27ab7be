// The worker threads of a job and the hand-over of their results in task order.
#include "engine/parallel_fetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <thread>
#include <vector>

void JobMailbox::Notice(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(line);
}

void JobMailbox::DeliverNotices(const JobEvents& events) {
    std::deque<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines.swap(notices_);
    }
    if (events.Notice)
        for (const std::string& line : lines) events.Notice(line);
}

namespace parallel_fetch {
namespace {

// How many tasks a worker may run ahead of the oldest result not handed on yet.
constexpr int64_t kAheadPerWorker = 4;
// The longest the calling thread waits without calling wake.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);
constexpr int64_t kNoTask = std::numeric_limits<int64_t>::max();

class Pool {
public:
    Pool(int64_t tasks, int workers, const std::function<void(int)>& cancel)
        : tasks_(tasks), window_(workers * kAheadPerWorker), cancel_(cancel), current_(workers, -1) {}

    // A worker's loop: takes the next task while the window lets it, until none are left or the
    // job stops.
    void Work(int worker, const TaskRunner& run) {
        for (;;) {
            int64_t task = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++workersWaiting_;
                workersWake_.wait(
                    lock, [&] { return stopping_ || next_ >= tasks_ || next_ < delivered_ + window_; });
                --workersWaiting_;
                if (stopping_ || next_ >= tasks_) break;
                task = next_++;
                current_[worker] = task;
            }
            Delivery delivery;
            std::exception_ptr error;
            try {
                delivery = run(task);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            current_[worker] = -1;
            if (error) {
                if (task < failedTask_) {
                    failedTask_ = task;
                    failure_ = error;
                    StopAfter(task);
                }
            } else if (task < failedTask_) {
                ready_.emplace(task, std::move(delivery));
            }
            // The calling thread waits for the oldest result only; waking it for others costs a
            // switch of threads each.
            if (error || task == delivered_) callerWakes_.notify_one();
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        callerWakes_.notify_one();
    }

    // The calling thread's loop: hands results on in order until every task's result is, or
    // every one before the failed task's.
    void Deliver(const std::function<void()>& wake) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto end = [&] { return std::min(tasks_, failedTask_); };
            if (delivered_ >= end() || running_ == 0) break;
            callerWakes_.wait_for(lock, kWakeInterval, [&] {
                return ready_.count(delivered_) > 0 || delivered_ >= end() || running_ == 0;
            });
            lock.unlock();
            wake();
            lock.lock();
            for (auto found = ready_.find(delivered_); found != ready_.end();
                 found = ready_.find(delivered_)) {
                Delivery delivery = std::move(found->second);
                ready_.erase(found);
                ++delivered_;
                if (workersWaiting_ > 0) workersWake_.notify_one();  // one more task may start
                lock.unlock();
                delivery();
                lock.lock();
            }
        }
        // Results that came before the workers ended.
        for (auto found = ready_.find(delivered_); found != ready_.end() && delivered_ < failedTask_;
             found = ready_.find(delivered_)) {
            Delivery delivery = std::move(found->second);
            ready_.erase(found);
            ++delivered_;
            lock.unlock();
            delivery();
            lock.lock();
        }
    }

    void SetRunning(int count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = count;
    }

    // Nothing starts any more, and every task is given up (the calling thread failed).
    void StopAll() {
        const std::lock_guard<std::mutex> lock(mutex_);
        StopAfter(-1);
    }

    std::exception_ptr Failure() const { return failure_; }

private:
    // Called with the lock held: no task starts any more, and those after task are given up.
    void StopAfter(int64_t task) {
        stopping_ = true;
        for (size_t i = 0; i < current_.size(); ++i)
            if (current_[i] > task && cancel_) cancel_(static_cast<int>(i));
        workersWake_.notify_all();
    }

    const int64_t tasks_;
    const int64_t window_;
    const std::function<void(int)>& cancel_;
    std::mutex mutex_;
    std::condition_variable callerWakes_;
    std::condition_variable workersWake_;
    std::vector<int64_t> current_;  // each worker's task, -1 between tasks
    int64_t next_ = 0;              // the next task to start
    int64_t delivered_ = 0;         // tasks whose results were handed on
    int64_t failedTask_ = kNoTask;  // the earliest task that failed
    std::exception_ptr failure_;
    bool stopping_ = false;
    int running_ = 0;
    int workersWaiting_ = 0;  // workers waiting for the window to move
    std::map<int64_t, Delivery> ready_;
};

}  // namespace

void Run(int64_t tasks, int workers, const std::function<TaskRunner(int worker)>& makeWorker,
         const std::function<void()>& wake, const std::function<void(int worker)>& cancel) {
    if (tasks <= 0) return;
    workers = static_cast<int>(std::clamp<int64_t>(workers, 1, tasks));
    if (workers == 1) {
        // One at a time: the calling thread runs the tasks itself, without a thread to hand over to.
        const TaskRunner run = makeWorker(0);
        for (int64_t task = 0; task < tasks; ++task) {
            Delivery delivery = run(task);
            wake();
            delivery();
        }
        return;
    }
    Pool pool(tasks, workers, cancel);
    std::vector<TaskRunner> runners;
    runners.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) runners.push_back(makeWorker(i));

    std::vector<std::thread> threads;
    std::exception_ptr callerFailure;
    try {
        pool.SetRunning(workers);
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([&pool, &runners, i] { pool.Work(i, runners[i]); });
        pool.Deliver(wake);
    } catch (...) {
        callerFailure = std::current_exception();
        pool.StopAll();
    }
    for (std::thread& thread : threads) thread.join();
    if (callerFailure) std::rethrow_exception(callerFailure);
    if (pool.Failure()) std::rethrow_exception(pool.Failure());
}

}  // namespace parallel_fetch
