// A log that grows by thousands of lines a second: its lines go into the document once per
// frame, in one edit, and the widget lays out, scrolls and repaints once per frame, and only the
// lines it shows.
#include "toolkit/qt/log_appender.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

namespace toolkit_qt {

LogAppender::LogAppender(QPlainTextEdit& memo) : PacedView(memo), memo_(memo) {}

void LogAppender::Append(const QString& line) {
    if (!Behind()) {
        const QScrollBar* bar = memo_.verticalScrollBar();
        followEnd_ = bar->value() >= bar->maximum();
        scrolledTo_ = bar->value();
        FallBehind();
    }
    // A line break before every line: the first one held starts a block of its own after the
    // document's last, as appendPlainText starts it. The cursor makes each break a new block.
    held_ += u'\n';
    held_ += line;
}

void LogAppender::Flush() {
    if (held_.isEmpty()) return;
    QTextDocument* document = memo_.document();
    // The document's layout tells the widget nothing now: the widget would lay out the new lines
    // and the one before them, and scroll. The layout still counts the new blocks (one line each
    // until they are laid out), so the view's catching up needs only the lines it shows.
    const QSignalBlocker quiet(document->documentLayout());
    // One edit: new blocks in the formats of the widget's cursor, as appendPlainText makes them.
    // Only its formats are kept: every cursor of the document is moved along with each new block.
    QTextCharFormat charFormat;
    QTextBlockFormat blockFormat;
    {
        const QTextCursor widgetCursor = memo_.textCursor();
        charFormat = widgetCursor.charFormat();
        blockFormat = widgetCursor.blockFormat();
    }
    // The end is found by its position, within the edit: there the cursor leaves its place on
    // screen to be found later, instead of laying out the line to find it now.
    QTextCursor end(document);
    end.beginEditBlock();
    end.setPosition(document->characterCount() - 1);
    if (document->isEmpty())
        end.setCharFormat(charFormat);  // the first line goes into the empty block
    else
        end.insertBlock(blockFormat, charFormat);
    // The break before the first line is the block just made; the others make theirs.
    end.insertText(QStringView(held_).mid(1).toString());
    end.endEditBlock();
    held_.resize(0);  // keeps its memory for the next frame's lines
}

void LogAppender::Show() {
    Flush();
    QAbstractTextDocumentLayout* layout = memo_.document()->documentLayout();
    // The widget fits its scroll bar to the document when its layout reports a new size.
    emit layout->documentSizeChanged(layout->documentSize());
    QScrollBar* bar = memo_.verticalScrollBar();
    // A view that showed the end keeps showing it, unless it was scrolled meanwhile.
    if (followEnd_ && bar->value() == scrolledTo_) bar->setValue(bar->maximum());
    memo_.viewport()->update();
}

}  // namespace toolkit_qt
