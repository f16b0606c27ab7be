// A progress bar brought up to date once per frame.
#include "toolkit/qt/paced_progress.h"

namespace toolkit_qt {

PacedProgress::PacedProgress(QProgressBar& bar) : PacedView(bar), bar_(bar) {}

void PacedProgress::Set(int min, int max, int position) {
    min_ = min;
    max_ = max;
    position_ = position;
    FallBehind();
}

void PacedProgress::Show() {
    bar_.setRange(min_, max_);
    bar_.setValue(position_);
}

}  // namespace toolkit_qt
