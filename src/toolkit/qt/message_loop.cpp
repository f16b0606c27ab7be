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

// Painted without processing events: even without user input, processing events fires timers and
// delivers posted events, and either may act as input does (a widget's auto-repeat, a test's
// click). The window system's exposures wait with the input; what they uncovered is drawn again
// from the window's last paint.
void PaintWhileBusy() { toolkit_qt::FrameWhileBusy(); }

}  // namespace backend
