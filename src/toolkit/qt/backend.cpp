// The Qt backend's application services: the application object, the message loop, handling
// pending input once, and the busy cursor.
#include <QApplication>
#include <QCursor>
#include <QEventLoop>

#include "toolkit/backend.h"
#include "toolkit/qt/look.h"
#include "toolkit/qt/frame_clock.h"

namespace {

// The loop Run is in, while it runs; LoopMayEnd ends this one and no other, so a message box
// that is still up keeps waiting for its button.
QEventLoop* mainLoop = nullptr;
bool busyCursorShown = false;

bool LoopShouldEnd() { return Application->Terminated() && Application->RunningHandlers() == 0; }

}  // namespace

namespace backend {

std::string Initialize(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        // Never destroyed: the application object must outlive every window, also the windows of
        // forms released while the program's static objects are torn down.
        auto* application = new QApplication(argc, argv);
        // The window is closed by the form's own rule, never by Qt when a box goes away.
        application->setQuitOnLastWindowClosed(false);
        qtlook::ApplyApplicationLook(*application);
    }
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty()) return path.toStdString();
    return argc > 0 ? argv[0] : "";
}

void RunLoop() {
    if (LoopShouldEnd()) return;
    QEventLoop loop;
    mainLoop = &loop;
    loop.exec();
    mainLoop = nullptr;
}

void LoopMayEnd() {
    if (mainLoop != nullptr && LoopShouldEnd()) mainLoop->exit();
}

void HandlerReturned() { frameclock::CatchUpNow(); }

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void SetCursor(TCursor cursor) {
    // One override at most: setting the hourglass twice must not need two restores.
    const bool busy = cursor == crHourGlass;
    if (busy == busyCursorShown) return;
    busyCursorShown = busy;
    if (busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

}  // namespace backend
