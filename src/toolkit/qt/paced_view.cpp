// A paced widget's place in the frames.
#include "toolkit/qt/paced_view.h"

#include "toolkit/qt/frame_clock.h"

namespace toolkit_qt {

PacedView::PacedView(QObject& owner) : QObject(&owner) { AddView(this); }

PacedView::~PacedView() { RemoveView(this); }

void PacedView::FallBehind() {
    if (behind_) return;
    behind_ = true;
    RequestFrame();
}

void PacedView::CatchUp() {
    if (!behind_) return;
    behind_ = false;
    Show();
}

}  // namespace toolkit_qt
