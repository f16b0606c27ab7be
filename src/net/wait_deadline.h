// The time limit of one socket call: it starts when the call first has to wait, and each wait
// is one stretch of it, short enough for whatever the caller does between stretches.
#pragma once

#include <chrono>

class WaitDeadline {
public:
    // limitMs 0 or less: no limit.
    explicit WaitDeadline(int limitMs) : limitMs_(limitMs) {}

    // The next stretch in milliseconds: at most most (-1: as long as the limit allows, or for ever
    // without one), and 0 once the limit is reached. The first call starts the limit.
    int Stretch(int most);
    // The limit was reached (never, without one).
    bool Passed() const { return limitMs_ > 0 && Clock::now() >= deadline_; }

private:
    using Clock = std::chrono::steady_clock;

    int limitMs_;
    bool started_ = false;
    Clock::time_point deadline_;
};
