// Tasks on worker threads: results reach the calling thread in task order however the tasks
// finish, never far ahead of it, and the first failure ends the job with the results before it;
// the same for lanes that share threads, where each lane runs one task at a time, on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/fetch/parallel_fetch.h"

using namespace engine;

namespace {

struct Done {
    int64_t Task = 0;
    std::thread::id Thread;
};

// Tasks that take a random while, so they finish out of order; the slow one takes long.
std::function<std::function<Done(int64_t)>(int)> Sleepers(std::atomic<int64_t>& started, int64_t failAt = -1,
                                                          int64_t slow = -1) {
    return [&started, failAt, slow](int worker) {
        return [&started, failAt, slow, random = std::make_shared<std::mt19937>(worker)](int64_t task) {
            started.fetch_add(1);
            const auto pause = std::chrono::microseconds(task == slow ? 200000 : (*random)() % 2000);
            std::this_thread::sleep_for(pause);
            if (task == failAt) throw std::runtime_error("task " + std::to_string(task) + " failed");
            return Done{task, std::this_thread::get_id()};
        };
    };
}

TEST(ParallelFetch, HandsResultsOnInTaskOrderOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int64_t> started{0};
    std::vector<int64_t> order;
    std::set<std::thread::id> threads;
    int64_t mostAhead = 0;
    RunInOrder<Done>(
        400, 8, Sleepers(started, -1, 10),
        [&](int64_t task, Done& done) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(done.Task, task);
            order.push_back(task);
            threads.insert(done.Thread);
            mostAhead = std::max(mostAhead, started.load() - static_cast<int64_t>(order.size()));
        },
        [&] { EXPECT_EQ(std::this_thread::get_id(), caller); });
    ASSERT_EQ(order.size(), 400u);
    for (int64_t i = 0; i < 400; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(threads.size(), 8u);
    EXPECT_EQ(threads.count(caller), 0u);
    // Tasks start only a few per worker ahead of the oldest result not handed on.
    EXPECT_LE(mostAhead, 8 * 4 + 8);
}

TEST(ParallelFetch, TheFirstFailureEndsTheJobAfterTheResultsBeforeIt) {
    std::atomic<int64_t> started{0};
    std::vector<int64_t> order;
    std::set<int> cancelled;
    std::mutex mutex;
    try {
        RunInOrder<Done>(
            1000, 8, Sleepers(started, 100), [&](int64_t task, Done&) { order.push_back(task); }, [] {},
            [&](int worker) {
                const std::lock_guard<std::mutex> lock(mutex);
                cancelled.insert(worker);
            });
        FAIL() << "the failure was lost";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "task 100 failed");
    }
    ASSERT_EQ(order.size(), 100u);
    for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_LE(started.load(), 100 + 8 * 4 + 8);
}

TEST(ParallelFetch, AFailureOfTheCallerStopsTheWorkersAndIsThrown) {
    std::atomic<int64_t> started{0};
    int64_t handed = 0;
    EXPECT_THROW(RunInOrder<Done>(
                     100000, 4, Sleepers(started),
                     [&](int64_t task, Done&) {
                         ++handed;
                         if (task == 20) throw std::logic_error("the output failed");
                     },
                     [] {}),
                 std::logic_error);
    EXPECT_EQ(handed, 21);
    EXPECT_LE(started.load(), 21 + 4 * 4 + 4);
}

TEST(ParallelFetch, OneWorkerRunsTheTasksOneAfterAnother) {
    std::atomic<int64_t> started{0};
    std::set<std::thread::id> threads;
    int64_t count = 0;
    RunInOrder<Done>(
        50, 1, Sleepers(started),
        [&](int64_t, Done& done) {
            threads.insert(done.Thread);
            ++count;
        },
        [] {});
    EXPECT_EQ(count, 50);
    EXPECT_EQ(threads.size(), 1u);
    RunInOrder<Done>(
        0, 8, Sleepers(started), [&](int64_t, Done&) { FAIL() << "a task of none ran"; }, [] {});
}

// Two-step tasks on lanes that take a random while in each step, so that they finish out of
// order across threads. Each step checks that its lane runs one task at a time, on one thread.
struct LaneBook {
    std::mutex mutex;
    std::map<int, int64_t> open;  // lane -> its task between Start and Finish
    std::map<int, std::thread::id> threadOf;
    std::set<std::thread::id> threads;
    std::atomic<int64_t> started{0};
    std::vector<std::string> faults;

    void Enter(int lane, int64_t task) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (open.count(lane) > 0) faults.push_back("lane " + std::to_string(lane) + " started a second task");
        open[lane] = task;
        Thread(lane);
        started.fetch_add(1);
    }
    void Leave(int lane, int64_t task) {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = open.find(lane);
        if (found == open.end() || found->second != task)
            faults.push_back("lane " + std::to_string(lane) + " finished a task it did not start");
        else
            open.erase(found);
        Thread(lane);
    }
    void Thread(int lane) {
        const auto [at, made] = threadOf.emplace(lane, std::this_thread::get_id());
        if (!made && at->second != std::this_thread::get_id())
            faults.push_back("lane " + std::to_string(lane) + " moved to another thread");
        threads.insert(std::this_thread::get_id());
    }
};

enum class Step { Start, Finish };

std::function<LaneTasks<Done>(int)> Lanes(LaneBook& book, int64_t failAt = -1, Step failIn = Step::Finish) {
    return [&book, failAt, failIn](int lane) {
        auto random = std::make_shared<std::mt19937>(lane);
        const auto pause = [random] {
            std::this_thread::sleep_for(std::chrono::microseconds((*random)() % 500));
        };
        return LaneTasks<Done>{[&book, lane, failAt, failIn, pause](int64_t task) {
                                   pause();
                                   if (task == failAt && failIn == Step::Start)
                                       throw std::runtime_error("task " + std::to_string(task) + " failed");
                                   book.Enter(lane, task);
                               },
                               [&book, lane, failAt, failIn, pause](int64_t task) {
                                   pause();
                                   book.Leave(lane, task);
                                   if (task == failAt && failIn == Step::Finish)
                                       throw std::runtime_error("task " + std::to_string(task) + " failed");
                                   return Done{task, std::this_thread::get_id()};
                               }};
    };
}

TEST(ParallelFetch, LanesSharingThreadsHandResultsOnInOrderOneTaskPerLaneAtATime) {
    const struct {
        int lanes, perThread;
        size_t threads;
        bool onCaller;  // every lane on the calling thread
    } cases[] = {{8, 4, 2, false}, {8, 3, 3, false}, {4, 4, 1, true}, {3, 8, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lanes) + " lanes, " + std::to_string(c.perThread) + " per thread");
        LaneBook book;
        std::vector<int64_t> order;
        int64_t mostAhead = 0;
        RunInLanes<Done>(
            300, c.lanes, c.perThread, Lanes(book),
            [&](int64_t task, Done& done) {
                EXPECT_EQ(done.Task, task);
                order.push_back(task);
                mostAhead = std::max(mostAhead, book.started.load() - static_cast<int64_t>(order.size()));
            },
            [] {});
        ASSERT_EQ(order.size(), 300u);
        for (int64_t i = 0; i < 300; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
        EXPECT_EQ(book.faults, std::vector<std::string>{});
        // A thread takes its next task on the lane it freed last, so while the window is full a
        // lane of a thread that started late may see no task at all: only the calling thread, which
        // knows no window, is sure to use every lane.
        std::map<std::thread::id, int> lanesOfThread;
        for (const auto& [lane, thread] : book.threadOf) ++lanesOfThread[thread];
        for (const auto& [thread, count] : lanesOfThread) EXPECT_LE(count, c.perThread);
        if (c.onCaller) {
            EXPECT_EQ(book.threadOf.size(), static_cast<size_t>(c.lanes));
        }
        EXPECT_LE(book.threads.size(), c.threads);
        EXPECT_EQ(book.threads.count(std::this_thread::get_id()), c.onCaller ? 1u : 0u);
        EXPECT_LE(mostAhead, c.lanes * 4 + c.lanes);
    }
}

TEST(ParallelFetch, AFailedStepOnALaneEndsTheJobAfterTheResultsBeforeIt) {
    for (const int perThread : {4, 8})
        for (const Step failIn : {Step::Start, Step::Finish}) {
            SCOPED_TRACE(std::to_string(perThread) + " lanes per thread, failing in " +
                         (failIn == Step::Start ? "Start" : "Finish"));
            LaneBook book;
            std::vector<int64_t> order;
            try {
                RunInLanes<Done>(
                    1000, 8, perThread, Lanes(book, 50, failIn),
                    [&](int64_t task, Done&) { order.push_back(task); }, [] {});
                ADD_FAILURE() << "the failure was lost";
            } catch (const std::runtime_error& failure) {
                EXPECT_STREQ(failure.what(), "task 50 failed");
            }
            ASSERT_EQ(order.size(), 50u);
            for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
            EXPECT_LE(book.started.load(), 50 + 8 * 4 + 8);
        }
}

// A lane that cannot serve: its tasks fail with this, and LaneLost says so.
struct LaneDown : std::runtime_error {
    LaneDown() : std::runtime_error("the server did not serve this lane") {}
};

bool IsLaneDown(int, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LaneDown&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(ParallelFetch, GivesUpALaneThatCannotServeAndRunsItsTasksOnTheOthers) {
    // Lanes on threads of their own, and lanes that all share the calling thread; in each, lanes 1
    // and 3 of 4 cannot serve.
    for (const int perThread : {1, 4}) {
        SCOPED_TRACE(perThread);
        std::vector<int64_t> order;
        std::mutex mutex;
        std::set<int> served;
        RunInLanes<Done>(
            200, 4, perThread,
            [&](int lane) -> LaneTasks<Done> {
                return {{}, [&, lane](int64_t task) {
                            if (lane % 2 == 1) throw LaneDown();
                            const std::lock_guard<std::mutex> lock(mutex);
                            served.insert(lane);
                            return Done{task, std::this_thread::get_id()};
                        }};
            },
            [&](int64_t task, Done& done) {
                EXPECT_EQ(done.Task, task);
                order.push_back(task);
            },
            [] {}, {}, IsLaneDown);
        ASSERT_EQ(order.size(), 200u);
        for (int64_t i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
        // Which of the lanes left takes which task is the scheduler's.
        EXPECT_FALSE(served.empty());
        EXPECT_EQ(served.count(1) + served.count(3), 0u);
    }
}

// A lane found not to serve while a later task fails, or whose task waits to run again when it
// does: the task is still run on another lane, so the results before the failure are all handed on
// and the failure is the later task's own. Lane 1 of 4 says it cannot serve only after a while;
// task 2 fails on any other lane.
TEST(ParallelFetch, ALaneLostAroundALaterFailureStillHasItsTaskRunBeforeTheFailureIsThrown) {
    for (const int perThread : {1, 4}) {
        SCOPED_TRACE(perThread);
        std::vector<int64_t> order;
        try {
            RunInLanes<Done>(
                50, 4, perThread,
                [&](int lane) -> LaneTasks<Done> {
                    return {{}, [lane](int64_t task) {
                                if (lane == 1) {
                                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                    throw LaneDown();
                                }
                                if (task == 2) throw std::runtime_error("task 2 failed");
                                return Done{task, std::this_thread::get_id()};
                            }};
                },
                [&](int64_t task, Done& done) {
                    EXPECT_EQ(done.Task, task);
                    order.push_back(task);
                },
                [] {}, {}, IsLaneDown);
            ADD_FAILURE() << "the failure was lost";
        } catch (const LaneDown&) {
            ADD_FAILURE() << "the lost lane was taken for the job's failure";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), "task 2 failed");
        }
        EXPECT_EQ(order, (std::vector<int64_t>{0, 1}));
    }
}

TEST(ParallelFetch, FailsOnlyWhenNoLaneCanServe) {
    for (const int perThread : {1, 4}) {
        SCOPED_TRACE(perThread);
        std::vector<int64_t> order;
        EXPECT_THROW(RunInLanes<Done>(
                         50, 4, perThread,
                         [&](int) -> LaneTasks<Done> {
                             return {{}, [](int64_t) -> Done { throw LaneDown(); }};
                         },
                         [&](int64_t task, Done&) { order.push_back(task); }, [] {}, {}, IsLaneDown),
                     LaneDown);
        EXPECT_TRUE(order.empty());
    }
}

}  // namespace
