// A progress bar brought up to date once per frame.
#include "toolkit/qt/paced_progress.h"

PacedProgress::PacedProgress(QProgressBar& bar) : PacedView(bar), bar_(bar) {}

void PacedProgress::Set(int min, int max, int position) {
    min_ = min;
    max_ = max;
    position_ = position;
    FallBehind();
}

void PacedProgress::Show() {
    if (min_ == max_) {
        // Qt shows a busy indicator for an empty range; the bar shows nothing done instead.
        bar_.setRange(0, 1);
        bar_.setValue(0);
        return;
    }
    bar_.setRange(min_, max_);
    bar_.setValue(position_);
}
