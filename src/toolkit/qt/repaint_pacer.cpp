// One repaint per frame at most: the window's update requests within a frame are held back.
#include "toolkit/qt/repaint_pacer.h"

#include <QCoreApplication>
#include <QEvent>

RepaintPacer::RepaintPacer(QWidget& window, int frameMilliseconds)
    : QObject(&window), window_(window), frame_(frameMilliseconds) {
    resume_.setSingleShot(true);
    connect(&resume_, &QTimer::timeout, this, [this] { Resume(); });
    window.installEventFilter(this);
}

bool RepaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_ || event->type() != QEvent::UpdateRequest) return false;
    if (!sincePaint_.isValid() || sincePaint_.elapsed() >= frame_) {
        sincePaint_.start();
        return false;  // painted now
    }
    // The window keeps what needs painting; one request, when the frame is over, paints it all.
    if (!held_) {
        held_ = true;
        resume_.start(static_cast<int>(frame_ - sincePaint_.elapsed()));
    }
    return true;
}

void RepaintPacer::Resume() {
    held_ = false;
    QCoreApplication::postEvent(&window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
