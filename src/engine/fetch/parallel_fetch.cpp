// The threads that keep a job's lanes busy, and the hand-over of their results in task order.
#include "engine/fetch/parallel_fetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace engine {
namespace parallel_fetch {
namespace {

// How many tasks a lane may run ahead of the oldest result not handed on yet.
constexpr int64_t kAheadPerLane = 4;
// The longest the calling thread waits without calling wake.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);
constexpr int64_t kNoTask = std::numeric_limits<int64_t>::max();

// The job's state, shared by the threads and the calling thread under one lock. Tasks below
// delivered_ are handed on; those from delivered_ to readyEnd_ have their results waiting; from
// readyEnd_ to next_ they run, or have ended out of order (ready_); from next_ on they wait to
// start. The calling thread is woken once a batch of results waits (a result each would cost a
// switch of threads each), or sooner when the job cannot go on without it: the window is full,
// the last result came, or the threads have ended.
class Pool final : public TaskTurns {
public:
    Pool(int64_t tasks, int lanes, int64_t batch, const std::vector<LaneRunner>& runners,
         const std::function<void(int64_t)>& handOn, const std::function<void(int)>& cancel,
         const LaneLost& lost)
        : tasks_(tasks),
          window_(Window(lanes)),
          batch_(std::max<int64_t>(1, batch)),
          runners_(runners),
          handOn_(handOn),
          cancel_(cancel),
          lost_(lost),
          ready_(static_cast<size_t>(window_), false),
          current_(static_cast<size_t>(lanes), -1),
          lanesAlive_(lanes) {}

    // A thread's loop over its lanes: starts a task on each free lane while the window lets it,
    // then finishes the oldest task under way, until none are left or the job stops. It never
    // waits for the window while a task of its own is under way: finishing it is what moves the
    // window on.
    void Work(const std::vector<int>& lanes) {
        std::vector<int> free(lanes.rbegin(), lanes.rend());  // the next lane to use is at the back
        std::vector<std::pair<int, int64_t>> underWay;        // lane and task, oldest first
        underWay.reserve(lanes.size());
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // A task to run again comes first, also once a later task has failed: the results
            // before the failure are all handed on.
            while (!free.empty() &&
                   (CanRetry() || (!stopping_ && next_ < tasks_ && next_ < delivered_ + window_))) {
                const int lane = free.back();
                free.pop_back();
                int64_t task = next_;
                if (CanRetry()) {
                    task = *retry_.begin();
                    retry_.erase(retry_.begin());
                } else {
                    ++next_;
                }
                current_[static_cast<size_t>(lane)] = task;
                ++underWayAll_;
                const std::function<void(int64_t)>& start = runners_[static_cast<size_t>(lane)].Start;
                std::exception_ptr error;
                if (start) {
                    lock.unlock();
                    error = Step(start, task);
                    lock.lock();
                }
                if (error) {
                    current_[static_cast<size_t>(lane)] = -1;
                    --underWayAll_;
                    if (!Lost(lane, task, error)) {
                        free.push_back(lane);
                        Failed(task, error);
                    }
                    if (CallerIsWanted()) WakeCaller();
                } else {
                    underWay.emplace_back(lane, task);
                }
            }
            if (underWay.empty()) {
                // A thread whose lanes are all lost ends; the others wait while a task is under way
                // anywhere, since it may have to be run again on one of their lanes (also once the
                // job is stopping: a task before the failure still is).
                if (free.empty() || abandoned_ ||
                    ((stopping_ || next_ >= tasks_) && !CanRetry() && underWayAll_ == 0))
                    break;
                ++workersWaiting_;
                if (CallerIsWanted()) WakeCaller();  // the waiting results are what moves the window
                workersWake_.wait(lock);
                --workersWaiting_;
                continue;
            }
            // Named apart, not bound as a pair: clang 14 cannot capture a structured binding.
            const int lane = underWay.front().first;
            const int64_t task = underWay.front().second;
            underWay.erase(underWay.begin());
            lock.unlock();
            const std::exception_ptr error =
                Step([this, lane](int64_t t) { runners_[static_cast<size_t>(lane)].Finish(t, *this); }, task);
            lock.lock();
            current_[static_cast<size_t>(lane)] = -1;
            if (--underWayAll_ == 0) workersWake_.notify_all();
            if (!error) {
                free.push_back(lane);
                if (task < failedTask_) {
                    ready_[Slot(task)] = true;
                    while (readyEnd_ < next_ && ready_[Slot(readyEnd_)]) ++readyEnd_;
                }
            } else if (!Lost(lane, task, error)) {
                free.push_back(lane);
                Failed(task, error);
            }
            if (CallerIsWanted()) WakeCaller();
        }
        if (--running_ == 0) WakeCaller();
        workersWake_.notify_all();
    }

    // The calling thread's loop: hands results on in order until every task's result is, or
    // every one before the failed task's.
    void Deliver(const std::function<void()>& wake) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (delivered_ >= End() || (running_ == 0 && readyEnd_ == delivered_)) break;
            if (!CallerIsWanted()) {
                callerWaiting_ = true;
                callerWakes_.wait_for(lock, kWakeInterval, [&] { return !callerWaiting_; });
                callerWaiting_ = false;
            }
            const int64_t first = delivered_;
            const int64_t last = std::min(readyEnd_, End());
            lock.unlock();
            wake();
            for (int64_t task = first; task < last; ++task) handOn_(task);
            lock.lock();
            // Only now are the slots free for the tasks a window later.
            for (int64_t task = first; task < last; ++task) ready_[Slot(task)] = false;
            delivered_ = last;
            if (workersWaiting_ > 0 && last > first) workersWake_.notify_all();
            if (last > first) turnWakes_.notify_all();
        }
    }

    void SetRunning(int count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = count;
    }

    // Nothing starts any more, and every task is given up (the calling thread failed).
    void StopAll() {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        StopAfter(-1);
    }

    bool HasTurn(int64_t task) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return delivered_ >= task;
    }

    bool AwaitTurn(int64_t task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        turnWakes_.wait(lock, [&] { return delivered_ >= task || abandoned_ || failedTask_ < task; });
        return delivered_ >= task;
    }

    std::exception_ptr Failure() const { return failure_; }

private:
    size_t Slot(int64_t task) const { return static_cast<size_t>(task % window_); }
    // The tasks whose results are to be handed on: all of them, or those before the failed one.
    int64_t End() const { return std::min(tasks_, failedTask_); }

    static std::exception_ptr Step(const std::function<void(int64_t)>& step, int64_t task) {
        try {
            step(task);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    // Called with the lock held: whether the task failed because its lane cannot serve (LaneLost
    // says so) while another lane still can; the lane is then given up and the task run again.
    bool Lost(int lane, int64_t task, const std::exception_ptr& error) {
        if (!lost_ || lanesAlive_ <= 1 || abandoned_ || task >= failedTask_ || !lost_(lane, error))
            return false;
        --lanesAlive_;
        retry_.insert(task);
        workersWake_.notify_all();
        return true;
    }

    // Called with the lock held: whether a task is waiting to run again that is still wanted.
    bool CanRetry() const { return !retry_.empty() && !abandoned_ && *retry_.begin() < failedTask_; }

    // Called with the lock held: the first failure in task order stops the job.
    void Failed(int64_t task, const std::exception_ptr& error) {
        if (task >= failedTask_) return;
        failedTask_ = task;
        failure_ = error;
        StopAfter(task);
        turnWakes_.notify_all();
    }

    // Called with the lock held: whether the calling thread has work that should not wait.
    bool CallerIsWanted() const {
        const int64_t waiting = readyEnd_ - delivered_;
        const bool windowFull = next_ < tasks_ && next_ >= delivered_ + window_;
        return running_ == 0 || readyEnd_ >= End() || waiting >= batch_ || (waiting > 0 && windowFull);
    }

    // Called with the lock held.
    void WakeCaller() {
        if (!callerWaiting_) return;  // it is awake, or already woken
        callerWaiting_ = false;
        callerWakes_.notify_one();
    }

    // Called with the lock held: no task starts any more, and those after task are given up.
    void StopAfter(int64_t task) {
        stopping_ = true;
        for (size_t i = 0; i < current_.size(); ++i)
            if (current_[i] > task && cancel_) cancel_(static_cast<int>(i));
        workersWake_.notify_all();
    }

    const int64_t tasks_;
    const int64_t window_;
    const int64_t batch_;  // results that wake the calling thread
    const std::vector<LaneRunner>& runners_;
    const std::function<void(int64_t)>& handOn_;
    const std::function<void(int)>& cancel_;
    const LaneLost& lost_;
    std::mutex mutex_;
    std::condition_variable callerWakes_;
    std::condition_variable workersWake_;
    std::condition_variable turnWakes_;  // a task waiting for its turn
    std::vector<bool> ready_;            // by slot: the task ended, its result is kept
    std::vector<int64_t> current_;       // each lane's task, -1 between tasks
    int64_t next_ = 0;                   // the next task to start
    int64_t readyEnd_ = 0;               // the first task from delivered_ on whose result is not kept yet
    int64_t delivered_ = 0;              // tasks whose results were handed on
    int64_t failedTask_ = kNoTask;       // the earliest task that failed
    std::exception_ptr failure_;
    std::set<int64_t> retry_;  // tasks whose lane was lost, to run again first
    int lanesAlive_;           // lanes not lost
    int64_t underWayAll_ = 0;  // tasks started and not finished, on every thread
    bool stopping_ = false;
    bool abandoned_ = false;      // the calling thread failed: no turn comes
    bool callerWaiting_ = false;  // the calling thread waits, and nobody woke it yet
    int running_ = 0;             // threads that have not ended
    int workersWaiting_ = 0;      // threads waiting for the window to move
};

// All the lanes on the calling thread: the oldest task under way is always the one finished next,
// and results are handed on in task order as soon as the ones before them are (a task run again
// on another lane, its own lost, comes before the later ones it was started with). A task has its
// turn once every task before it was handed on.
class TurnsHere final : public TaskTurns {
public:
    explicit TurnsHere(const int64_t& handed) : handed_(handed) {}
    bool HasTurn(int64_t task) override { return handed_ >= task; }
    bool AwaitTurn(int64_t task) override { return handed_ >= task; }

private:
    const int64_t& handed_;
};

void RunHere(int64_t tasks, const std::vector<LaneRunner>& runners,
             const std::function<void(int64_t)>& handOn, const std::function<void()>& wake,
             const LaneLost& lost) {
    int64_t handed = 0;
    TurnsHere turns(handed);
    std::vector<size_t> free;
    for (size_t lane = runners.size(); lane-- > 0;) free.push_back(lane);
    size_t alive = runners.size();
    std::set<std::pair<int64_t, size_t>> underWay;  // task and lane, oldest first
    std::set<int64_t> retry;
    std::set<int64_t> finished;  // waiting for the ones before them to be handed on
    int64_t next = 0;
    const auto laneIsLost = [&](size_t lane, int64_t task, const std::exception_ptr& error) {
        if (!lost || alive <= 1 || !lost(static_cast<int>(lane), error)) return false;
        --alive;
        retry.insert(task);
        return true;
    };
    // The first failure in task order ends the job once the tasks before it have finished.
    std::exception_ptr failure;
    int64_t failedTask = std::numeric_limits<int64_t>::max();
    const auto failed = [&](int64_t task, const std::exception_ptr& error) {
        if (task >= failedTask) return;
        failure = error;
        failedTask = task;
    };
    for (;;) {
        // A task to run again comes first, also after a later task failed.
        const auto canRetry = [&] { return !retry.empty() && *retry.begin() < failedTask; };
        while (!free.empty() && (canRetry() || (!failure && next < tasks))) {
            const size_t lane = free.back();
            free.pop_back();
            int64_t task = next;
            if (canRetry()) {
                task = *retry.begin();
                retry.erase(retry.begin());
            } else {
                ++next;
            }
            try {
                if (runners[lane].Start) runners[lane].Start(task);
                underWay.emplace(task, lane);
            } catch (...) {
                if (!laneIsLost(lane, task, std::current_exception())) {
                    free.push_back(lane);
                    failed(task, std::current_exception());
                }
            }
        }
        if (underWay.empty() || underWay.begin()->first >= failedTask) break;
        const auto [task, lane] = *underWay.begin();
        underWay.erase(underWay.begin());
        try {
            runners[lane].Finish(task, turns);
        } catch (...) {
            if (laneIsLost(lane, task, std::current_exception())) continue;
            free.push_back(lane);
            failed(task, std::current_exception());
            continue;
        }
        free.push_back(lane);
        finished.insert(task);
        wake();
        while (!finished.empty() && *finished.begin() == handed && handed < failedTask) {
            finished.erase(finished.begin());
            handOn(handed++);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

int Lanes(int64_t tasks, int lanes) {
    return tasks <= 1 ? 1 : static_cast<int>(std::clamp<int64_t>(lanes, 1, tasks));
}

int64_t Window(int lanes) { return std::max(1, lanes) * kAheadPerLane; }

void Run(int64_t tasks, int lanes, int lanesPerThread, int64_t batch,
         const std::function<LaneRunner(int lane)>& makeLane, const std::function<void(int64_t task)>& handOn,
         const std::function<void()>& wake, const std::function<void(int lane)>& cancel,
         const LaneLost& lost) {
    if (tasks <= 0) return;
    lanes = Lanes(tasks, lanes);
    lanesPerThread = std::clamp(lanesPerThread, 1, lanes);
    const int threads = (lanes + lanesPerThread - 1) / lanesPerThread;
    std::vector<LaneRunner> runners;
    runners.reserve(static_cast<size_t>(lanes));
    for (int lane = 0; lane < lanes; ++lane) runners.push_back(makeLane(lane));
    if (threads == 1) {
        RunHere(tasks, runners, handOn, wake, lost);
        return;
    }
    // The lanes are dealt out to the threads in turn.
    std::vector<std::vector<int>> lanesOf(static_cast<size_t>(threads));
    for (int lane = 0; lane < lanes; ++lane) lanesOf[static_cast<size_t>(lane % threads)].push_back(lane);

    Pool pool(tasks, lanes, batch, runners, handOn, cancel, lost);
    std::vector<std::thread> running;
    std::exception_ptr callerFailure;
    try {
        pool.SetRunning(threads);
        for (const std::vector<int>& own : lanesOf) running.emplace_back([&pool, &own] { pool.Work(own); });
        pool.Deliver(wake);
    } catch (...) {
        callerFailure = std::current_exception();
        pool.StopAll();
    }
    for (std::thread& thread : running) thread.join();
    if (callerFailure) std::rethrow_exception(callerFailure);
    if (pool.Failure()) std::rethrow_exception(pool.Failure());
}

}  // namespace parallel_fetch

}  // namespace engine
