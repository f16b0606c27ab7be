// The Qt backend's ties to the window system: the application object, the program file's name,
// the busy cursor.
#include <QApplication>
#include <QCursor>
#include <QtGlobal>

#include "toolkit/backend.h"
#include "toolkit/qt/look.h"

namespace {

bool busyCursorShown = false;

}  // namespace

namespace backend {

std::string Initialize(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        // Qt's own event loop, not GLib's: a check hands the window its input after every probe,
        // and GLib's loop takes four times the work of Qt's for each of those turns. The program
        // uses nothing that needs GLib's loop. A setting of the user's own is kept.
        if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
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
