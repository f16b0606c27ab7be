// Stretches of a wait under one time limit.
#include "net/wait_deadline.h"

#include <algorithm>
#include <cstdint>

int WaitDeadline::Stretch(int most) {
    if (limitMs_ <= 0) return most;
    const Clock::time_point now = Clock::now();
    if (!started_) {
        deadline_ = now + std::chrono::milliseconds(limitMs_);
        started_ = true;
    }
    if (now >= deadline_) return 0;
    // Rounded up, so 0.3 ms left gives a stretch of 1; rounded down it would give 0, which means
    // the limit is reached, while time is still left.
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
    return static_cast<int>(most < 0 ? left : std::min<int64_t>(left, most));
}
