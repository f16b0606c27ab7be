// Appends lines to a QPlainTextEdit once per frame: the lines of a frame go into its
// document as one edit, and its view (layout of the lines on screen, scroll bar, following the
// end, repaint) catches up once per frame.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "toolkit/qt/paced_view.h"

namespace toolkit_qt {

class LogAppender : public PacedView {
public:
    // Owned by memo.
    explicit LogAppender(QPlainTextEdit& memo);

    // The line is held until the frame is over, or until the log is read or used sooner.
    void Append(const QString& line);
    // Puts the lines held so far into the document, as one edit with one textChanged. Whatever
    // reads the memo's text calls this first, so it never sees the log without its last lines.
    void Flush();

protected:
    void Show() override;

private:
    QPlainTextEdit& memo_;
    // The lines not yet in the document, each after a line break.
    QString held_;
    // Whether the view showed the end when it fell behind, and where its scroll bar was then.
    bool followEnd_ = false;
    int scrolledTo_ = 0;
};

}  // namespace toolkit_qt
