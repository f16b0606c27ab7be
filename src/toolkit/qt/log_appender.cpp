// A log that grows by thousands of lines a second: each line is in the document at once, but
// the widget lays out, scrolls and repaints once per frame, and only the lines it shows.
#include "toolkit/qt/log_appender.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

LogAppender::LogAppender(QPlainTextEdit& memo, int frameMilliseconds) : QObject(&memo), memo_(memo) {
    frame_.setSingleShot(true);
    frame_.setInterval(frameMilliseconds);
    connect(&frame_, &QTimer::timeout, this, [this] { CatchUp(); });
    // What the user does to the log acts on the view as it stands after every line.
    memo.installEventFilter(this);
    memo.viewport()->installEventFilter(this);
}

void LogAppender::Append(const QString& line) {
    if (!behind_) {
        QScrollBar* bar = memo_.verticalScrollBar();
        behind_ = true;
        followEnd_ = bar->value() >= bar->maximum();
        scrolledTo_ = bar->value();
        frame_.start();
    }
    QTextDocument* document = memo_.document();
    // The document's layout tells the widget nothing now: the widget would lay out the new line
    // and the one before it, and scroll, for every line. The layout still counts the new block
    // (one line until it is laid out), so the view's catching up needs only the lines it shows.
    const QSignalBlocker quiet(document->documentLayout());
    // One edit, as QPlainTextEdit::appendPlainText makes it: a new block in the formats of the
    // widget's cursor, and one textChanged.
    const QTextCursor widgetCursor = memo_.textCursor();
    // The end is found by its position, within the edit: there the cursor leaves its place on
    // screen to be found later, instead of laying out the line to find it now.
    QTextCursor end(document);
    end.beginEditBlock();
    end.setPosition(document->characterCount() - 1);
    if (!document->isEmpty())
        end.insertBlock(widgetCursor.blockFormat(), widgetCursor.charFormat());
    else
        end.setCharFormat(widgetCursor.charFormat());
    end.insertText(line);
    end.endEditBlock();
}

void LogAppender::CatchUp() {
    if (!behind_) return;
    behind_ = false;
    frame_.stop();
    QAbstractTextDocumentLayout* layout = memo_.document()->documentLayout();
    // The widget fits its scroll bar to the document when its layout reports a new size.
    emit layout->documentSizeChanged(layout->documentSize());
    QScrollBar* bar = memo_.verticalScrollBar();
    // A view that showed the end keeps showing it, unless it was scrolled meanwhile.
    if (followEnd_ && bar->value() == scrolledTo_) bar->setValue(bar->maximum());
    memo_.viewport()->update();
}

bool LogAppender::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::Resize:
            CatchUp();
            break;
        default: break;
    }
    return false;
}
