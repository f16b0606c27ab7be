// Paces the repaints of a top-level window to the rate of a display: a job that changes the
// window thousands of times a second has it painted at most once per frame, in its latest state.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

// A check logs thousands of lines a second; the window is painted at most this often meanwhile.
inline constexpr int kFrameMilliseconds = 16;

class RepaintPacer : public QObject {
public:
    // Watches window's update requests; one goes through per frame, and one held back in a frame
    // goes through when the frame is over.
    RepaintPacer(QWidget& window, int frameMilliseconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Resume();

    QWidget& window_;
    const int frame_;
    QElapsedTimer sincePaint_;
    QTimer resume_;
    bool held_ = false;
};
