// A paced widget's place in the frames.
#include "toolkit/qt/paced_view.h"

#include "toolkit/qt/frame_clock.h"

PacedView::PacedView(QObject& owner) : QObject(&owner) { frameclock::AddView(this); }

PacedView::~PacedView() { frameclock::RemoveView(this); }

void PacedView::FallBehind() {
    if (behind_) return;
    behind_ = true;
    frameclock::RequestFrame();
}

void PacedView::CatchUp() {
    if (!behind_) return;
    behind_ = false;
    Show();
}
