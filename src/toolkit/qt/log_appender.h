// Appends lines to a QPlainTextEdit's document at once, and brings its view (layout of the lines
// on screen, scroll bar, following the end, repaint) up to date at most once per frame.
#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTimer>

class LogAppender : public QObject {
public:
    // Owned by memo; its view catches up frameMilliseconds after the first line it has not shown.
    LogAppender(QPlainTextEdit& memo, int frameMilliseconds);

    // The document holds the line, and textChanged has been emitted, when this returns.
    void Append(const QString& line);
    // Shows what was appended since the last frame, now.
    void CatchUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit& memo_;
    QTimer frame_;
    bool behind_ = false;
    // Whether the view showed the end when it fell behind, and where its scroll bar was then.
    bool followEnd_ = false;
    int scrolledTo_ = 0;
};
