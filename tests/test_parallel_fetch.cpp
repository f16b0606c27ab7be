// Tasks on worker threads: results reach the calling thread in task order however the tasks
// finish, never far ahead of it, and the first failure ends the job with the results before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/parallel_fetch.h"

namespace {

// What a task hands back: its own number, to check the order, and the thread that ran it, to check
// where the work was done.
struct Done {
    int64_t Task = 0;
    std::thread::id Thread;
};

// Tasks that take a random while, so they finish out of order; the slow one takes long.
std::function<std::function<Done(int64_t)>(int)> Sleepers(std::atomic<int64_t>& started, int64_t failAt = -1,
                                                          int64_t slow = -1) {
    return [&started, failAt, slow](int worker) {
        // Each worker number seeds its own generator, so a worker draws the same series of pauses
        // in every run. The generator sits behind a shared pointer because the lambda's call
        // operator is const and could not advance one captured by value.
        return [&started, failAt, slow, random = std::make_shared<std::mt19937>(worker)](int64_t task) {
            started.fetch_add(1);
            // Pauses are 0 to 1999 microseconds, against 200000 for the slow task, long enough for
            // the other workers to run far ahead if nothing held them back. Tasks count from 0, so
            // the default of -1 matches none.
            const auto pause = std::chrono::microseconds(task == slow ? 200000 : (*random)() % 2000);
            std::this_thread::sleep_for(pause);
            // The failing task has already been counted and has slept, so later tasks may well
            // have finished before it throws.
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
            // The current result is already in the list, so this is the number of tasks started
            // but not handed on. While task 10 sleeps, only 0 to 9 can be handed on.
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
    // Tasks 0 to 99 come before the failure; later results that were ready are dropped.
    ASSERT_EQ(order.size(), 100u);
    for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    // At most 140 of the 1000 tasks may have started.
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
    // The count goes up before the throw, so tasks 0 to 20 make 21.
    EXPECT_EQ(handed, 21);
    // The limit is 41, so workers that ran on through the 100000 tasks would show.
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
    // With no tasks the call must still return, without handing on a result.
    RunInOrder<Done>(
        0, 8, Sleepers(started), [&](int64_t, Done&) { FAIL() << "a task of none ran"; }, [] {});
}

}  // namespace
