// The Qt backend's ties to the window system: the application object, the program file's name,
// the busy cursor.
#include <QApplication>
#include <QCursor>

#include "toolkit/backend.h"
#include "toolkit/qt/look.h"

namespace {

bool busyCursorShown = false;

}  // namespace

namespace backend {

std::string Initialize(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        // Never destroyed: the application object must outlive every window, also the windows of
        // forms released while the program's static objects are torn down.
        auto* application = new QApplication(argc, argv);
        // The window is closed by the form's own rule, never by Qt when a box goes away.
        application->setQuitOnLastWindowClosed(false);
        toolkit_qt::ApplyApplicationLook(*application);
    }
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty()) return path.toStdString();
    return argc > 0 ? argv[0] : "";
}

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
