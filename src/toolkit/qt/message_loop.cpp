// The Qt backend's message loop: running it until the program may end, handling pending input
// once, and painting while a handler is busy.
#include <QCoreApplication>
#include <QEventLoop>

#include "toolkit/backend.h"
#include "toolkit/qt/frame_clock.h"

namespace {

// The loop Run is in, while it runs; EndLoop ends this one and no other, so a message box that
// is still up keeps waiting for its button.
QEventLoop* mainLoop = nullptr;

}  // namespace

namespace backend {

void RunLoop() {
    QEventLoop loop;
    mainLoop = &loop;
    loop.exec();
    mainLoop = nullptr;
}

void EndLoop() {
    if (mainLoop != nullptr) mainLoop->exit();
}

void HandlerReturned() { toolkit_qt::CatchUpNow(); }

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Without the event loop: processing events, even without user input, would also fire timers,
// and a timer may act as input does (a test's, or a widget's own that repeats a press).
void PaintWhileBusy() { toolkit_qt::FrameWhileBusy(); }

}  // namespace backend
