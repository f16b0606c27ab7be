// The frames of the program's windows. A job changes the log and the progress bar thousands of
// times a second; each change is held, and once per frame the widgets take their latest state
// and the window is painted once, in that state. A change made when the window is idle (a key
// the user types) is painted at once.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include "toolkit/backend.h"

namespace toolkit_qt {

// A job runs at most backend::kFrameMilliseconds per frame; each frame puts the new lines into
// the log's document, lays out, scrolls and paints, and leaves the processor's caches cold for
// the probes after it. Frames take at most this share of a job's time: a frame that took long (a
// slow machine, many lines) is followed by the next one later, though never later than the
// longest interval. A check that logs thousands of lines a second is so shown about ten times a
// second, with its frames a hundredth of its time; a slow one, whose frames cost little, thirty.
inline constexpr int kFrameShareDivisor = 100;
inline constexpr int kLongestFrameMilliseconds = 100;

class PacedView;

// A view has fallen behind: a frame comes when the one before has lasted its time.
void RequestFrame();
// Every view that is behind catches up now; the window is painted as any change is.
void CatchUpNow();
// A handler is busy and the event loop does not run, so no timer fires: when a frame is due, it
// is made here, and every window is shown again as it was last painted.
void FrameWhileBusy();

// Used by PacedView: the views a frame brings up to date.
void AddView(PacedView* view);
void RemoveView(PacedView* view);

// Paints a top-level window in frames: its update requests go through at once while no frame is
// due, and otherwise wait for the frame, which paints everything that changed.
class WindowPainter : public QObject {
public:
    explicit WindowPainter(QWidget& window);  // owned by the window
    ~WindowPainter() override;
    WindowPainter(const WindowPainter&) = delete;
    WindowPainter& operator=(const WindowPainter&) = delete;

    // The frame has brought the views up to date: the window is painted now.
    void FrameDone();
    // Puts what the window last painted on the screen again, without painting it anew: a part
    // uncovered while the window system's events wait (with the input) is drawn again.
    void ShowAgain();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    bool painting_ = false;  // the frame's own paint is being made
};

}  // namespace toolkit_qt
