// The frames of the program's windows. A job changes the log and the progress bar thousands of
// times a second; each change is held, and once per frame the widgets take their latest state
// and the window is painted once, in that state. A change made when the window is idle (a key
// the user types) is painted at once.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

// A running job is shown at most 30 times a second: smooth to the eye for a log that scrolls and
// a bar that moves, and half the work of a display's 60 frames (each frame lays out, scrolls and
// paints, and leaves the processor's caches cold for the probes after it).
inline constexpr int kFrameMilliseconds = 33;
// Frames take at most this share of a job's time: a frame that took long (a slow machine, many
// lines) is followed by the next one later, though never later than the longest interval.
inline constexpr int kFrameShareDivisor = 20;
inline constexpr int kLongestFrameMilliseconds = 100;

class PacedView;

namespace frameclock {

// A view has fallen behind: a frame comes when the one before has lasted its time.
void RequestFrame();
// Every view that is behind catches up now; the window is painted as any change is.
void CatchUpNow();

// Used by PacedView: the views a frame brings up to date.
void AddView(PacedView* view);
void RemoveView(PacedView* view);

}  // namespace frameclock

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    bool painting_ = false;  // the frame's own paint is being made
};
