// The time limit of a wait on the network, counted only while the program waits: the wait goes in
// stretches, and each stretch counts for at most its own length and a little more (the work
// between two), so time in which the program did not run at all (stopped by SIGSTOP and continued,
// a machine suspended) is not taken for the peer's silence.
#pragma once

#include <chrono>

class WaitBudget {
public:
    // Time past a stretch's own length that still counts: the work around it, a late wake-up.
    static constexpr int kGraceMs = 100;
    // With a limit, no stretch is longer: a program stopped in the middle of one loses at most this
    // much of its limit.
    static constexpr int kLongestStretchMs = 250;

    // limitMs 0 or less: no limit.
    explicit WaitBudget(int limitMs) : limitMs_(limitMs) {}

    // Begins the next stretch of the wait, ending the one before: at most most milliseconds (-1: as
    // long as the limit allows, or for ever without one), and 0 once the limit is reached.
    int Stretch(int most);
    // The wait has ended: the stretch under way counts up to now.
    void End();
    // The limit is reached, counting the stretch under way (never, without a limit).
    bool Spent() const;
    bool Limited() const { return limitMs_ > 0; }
    int LimitMs() const { return limitMs_; }

private:
    using Clock = std::chrono::steady_clock;

    // What the stretch under way has counted by now.
    Clock::duration Counted(Clock::time_point now) const;

    int limitMs_;
    Clock::duration waited_{};  // of the stretches that have ended
    bool inStretch_ = false;
    Clock::time_point began_;
    Clock::duration length_{};  // of the stretch under way
};
