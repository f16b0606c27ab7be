// Tasks run on lanes, several at once, their results handed to the calling thread in task order.
// Each lane keeps its own state (a RangeClient with its kept connection); a thread keeps one or
// more lanes busy. A task starts only while it is at most a few tasks per lane ahead of the oldest
// result not yet handed on, so memory stays flat however many tasks there are. The first failure
// stops the job: no further task starts, the tasks before the failed one finish and their results
// are handed on, the threads are joined, and the failure is thrown on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_settings.h"

namespace engine {
// A lane is one line of tasks, one at a time (a connection with its client). A task runs in two
// steps on its lane, Start (the request is sent) and Finish (the answer is read, the result made),
// so that one thread may keep several lanes busy: it starts a task on every lane it has, then
// finishes them in the order they started, starting the next one on each lane as it is free.
template <class Result>
struct LaneTasks {
    std::function<void(int64_t task)> Start;  // may be empty: all the work is in Finish
    std::function<Result(int64_t task)> Finish;
};

// Whether a task's turn has come: every task before it has been handed on. A task whose work must
// follow the work of the ones before it (writes in offset order) asks; a task that runs on the
// calling thread always has its turn.
class TaskTurns {
public:
    virtual bool HasTurn(int64_t task) = 0;
    // Waits until the task has its turn; false when the job stops first (a task before it failed,
    // or the calling thread did).
    virtual bool AwaitTurn(int64_t task) = 0;

protected:
    ~TaskTurns() = default;
};

// Whether a task failed because its lane cannot serve at all (a server that takes fewer
// connections than the job opens), rather than for what the task met: the lane is then given up,
// and its task run again on another, while any is left. Called from any thread.
using LaneLost = std::function<bool(int lane, const std::exception_ptr& error)>;

namespace parallel_fetch {

struct LaneRunner {
    std::function<void(int64_t task)> Start;
    std::function<void(int64_t task, TaskTurns& turns)>
        Finish;  // keeps the result where the hand-over finds it
};

// The lanes a job of tasks runs on: at least one, never more than there are tasks.
int Lanes(int64_t tasks, int lanes);
// How many tasks of a job on that many lanes may be under way or waiting to be handed on at once.
int64_t Window(int lanes);

// The untyped engine of RunInLanes and RunInOrder: handOn(task) is called on the calling thread,
// in task order, once the task has finished; task t's result is not asked for again after it
// returns, so the same place may keep the result of task t + Window(lanes). The calling thread is
// woken for results once batch of them wait (or sooner when the job cannot go on without it).
void Run(int64_t tasks, int lanes, int lanesPerThread, int64_t batch,
         const std::function<LaneRunner(int lane)>& makeLane, const std::function<void(int64_t task)>& handOn,
         const std::function<void()>& wake, const std::function<void(int lane)>& cancel,
         const LaneLost& lost);

// A lane's steps, the finishing one told of the turns.
template <class Result>
struct LaneSteps {
    std::function<void(int64_t task)> Start;
    std::function<Result(int64_t task, TaskTurns& turns)> Finish;
};

// Run with typed results, each kept in a slot until it is handed on.
template <class Result>
void RunTyped(int64_t tasks, int lanes, int lanesPerThread, int64_t batch,
              const std::function<LaneSteps<Result>(int lane)>& makeLane,
              const std::function<void(int64_t task, Result& result)>& deliver,
              const std::function<void()>& wake, const std::function<void(int lane)>& cancel,
              const LaneLost& lost) {
    lanes = Lanes(tasks, lanes);
    // A result waits for its hand-over in a slot of its own: no two tasks of one window share one.
    std::vector<std::optional<Result>> slots(static_cast<size_t>(Window(lanes)));
    const auto slotOf = [&slots](int64_t task) -> std::optional<Result>& {
        return slots[static_cast<size_t>(task % static_cast<int64_t>(slots.size()))];
    };
    Run(
        tasks, lanes, lanesPerThread, batch,
        [&](int lane) -> LaneRunner {
            LaneSteps<Result> steps = makeLane(lane);
            return {std::move(steps.Start),
                    [finish = std::move(steps.Finish), &slotOf](int64_t task, TaskTurns& turns) {
                        slotOf(task).emplace(finish(task, turns));
                    }};
        },
        [&](int64_t task) {
            std::optional<Result>& slot = slotOf(task);
            deliver(task, *slot);
            slot.reset();
        },
        wake, cancel, lost);
}

}  // namespace parallel_fetch

// Runs tasks 0..tasks-1 over up to `lanes` lanes (never more than there are tasks), which share
// threads lanesPerThread at a time; when they all share one, the calling thread runs them itself.
// makeLane(lane) is called once per lane, on the calling thread, and returns the steps of one task
// on that lane, which run on the lane's thread; it owns the lane's state (its client, its buffers).
// deliver receives every result on the calling thread, in task order; results that are ready are
// handed on a few at a time, so that the calling thread is not woken for each. A task starts only
// while it is at most four tasks per lane ahead of the oldest result not handed on. wake is called
// on the calling thread before results are handed on and at least every tenth of a second while
// it waits, for progress and notices. cancel(lane), called from any thread, tells a lane that its
// task is no longer wanted (it runs after the failed one): its waits on the network should end at
// once. lost (LaneLost) says which failures give a lane up rather than fail the job.
template <class Result>
void RunInLanes(int64_t tasks, int lanes, int lanesPerThread,
                const std::function<LaneTasks<Result>(int lane)>& makeLane,
                const std::function<void(int64_t task, Result& result)>& deliver,
                const std::function<void()>& wake, const std::function<void(int lane)>& cancel = {},
                const LaneLost& lost = {}) {
    parallel_fetch::RunTyped<Result>(
        tasks, lanes, lanesPerThread, std::max(1, lanes),
        [&](int lane) {
            LaneTasks<Result> steps = makeLane(lane);
            return parallel_fetch::LaneSteps<Result>{
                std::move(steps.Start),
                [finish = std::move(steps.Finish)](int64_t task, TaskTurns&) { return finish(task); }};
        },
        deliver, wake, cancel, lost);
}

// As RunInLanes with a lane per thread and each task in one step (makeWorker(worker) returns the
// function that runs a task on that worker's thread), for tasks whose results may be large: each
// result is handed on as soon as the ones before it are.
template <class Result>
void RunInOrder(int64_t tasks, int workers,
                const std::function<std::function<Result(int64_t)>(int worker)>& makeWorker,
                const std::function<void(int64_t task, Result& result)>& deliver,
                const std::function<void()>& wake, const std::function<void(int worker)>& cancel = {},
                const LaneLost& lost = {}) {
    parallel_fetch::RunTyped<Result>(
        tasks, workers, 1, 1,
        [&](int worker) {
            return parallel_fetch::LaneSteps<Result>{
                {}, [run = makeWorker(worker)](int64_t task, TaskTurns&) { return run(task); }};
        },
        deliver, wake, cancel, lost);
}

// As RunInOrder, for tasks that take turns: makeWorker(worker) returns the function that runs a
// task, which may ask whether its turn has come (TaskTurns) and wait for it.
template <class Result>
void RunInTurns(int64_t tasks, int workers,
                const std::function<std::function<Result(int64_t, TaskTurns&)>(int worker)>& makeWorker,
                const std::function<void(int64_t task, Result& result)>& deliver,
                const std::function<void()>& wake, const std::function<void(int worker)>& cancel = {},
                const LaneLost& lost = {}) {
    parallel_fetch::RunTyped<Result>(
        tasks, workers, 1, 1,
        [&](int worker) {
            return parallel_fetch::LaneSteps<Result>{{}, makeWorker(worker)};
        },
        deliver, wake, cancel, lost);
}

}  // namespace engine
