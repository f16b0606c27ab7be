// Stretches of a wait, counted against one time limit.
#include "net/wait_budget.h"

#include <algorithm>
#include <cstdint>

WaitBudget::Clock::duration WaitBudget::Counted(Clock::time_point now) const {
    if (!inStretch_) return Clock::duration::zero();
    return std::min<Clock::duration>(now - began_, length_ + std::chrono::milliseconds(kGraceMs));
}

int WaitBudget::Stretch(int most) {
    if (limitMs_ <= 0) return most;
    const Clock::time_point now = Clock::now();
    waited_ += Counted(now);
    inStretch_ = false;
    const auto limit = std::chrono::milliseconds(limitMs_);
    if (waited_ >= limit) return 0;
    const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(limit - waited_).count();
    int64_t stretch = std::min<int64_t>(left, kLongestStretchMs);
    if (most >= 0) stretch = std::min<int64_t>(stretch, most);
    inStretch_ = true;
    began_ = now;
    length_ = std::chrono::milliseconds(stretch);
    return static_cast<int>(stretch);
}

void WaitBudget::End() {
    if (limitMs_ <= 0) return;
    waited_ += Counted(Clock::now());
    inStretch_ = false;
}

bool WaitBudget::Spent() const {
    return limitMs_ > 0 && waited_ + Counted(Clock::now()) >= std::chrono::milliseconds(limitMs_);
}
