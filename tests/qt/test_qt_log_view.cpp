// The log's view while lines pour in: each line is in the log at once and in the widget when the
// handler returns, the view ends up where Qt's own appending puts it (scroll bar, the last line
// shown), follows the end at frame rate during a job, and stays where the user scrolled it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "qt/window_driver.h"
#include "toolkit/qt/frame_clock.h"

namespace {

class QtLogView : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(driver.Window()));
    }

    // Lines as a scan logs them: one, then the input pending since the one before.
    static void Log(int from, int count) {
        for (int i = from; i < from + count; ++i) {
            Form1->mLog->LinesAdd(std::to_string(i * 1000) + " ok");
            Application->ProcessMessages();
        }
    }

    // However long the frames have lately taken, the next one has passed.
    static void WaitForTheNextFrame() { QTest::qWait(kLongestFrameMilliseconds + 20); }

    // A widget beside the log, of the same size, font and wrapping, that Qt's own appending fills.
    std::unique_ptr<QPlainTextEdit> Reference() const {
        QPlainTextEdit* memo = driver.Memo();
        auto reference = std::make_unique<QPlainTextEdit>();
        reference->setFont(memo->font());
        reference->setLineWrapMode(memo->lineWrapMode());
        reference->setVerticalScrollBarPolicy(memo->verticalScrollBarPolicy());
        reference->setHorizontalScrollBarPolicy(memo->horizontalScrollBarPolicy());
        reference->setFrameStyle(memo->frameStyle());
        reference->resize(memo->size());
        reference->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(reference.get()));
        return reference;
    }

    static int FirstShownBlock(QPlainTextEdit* memo) { return memo->cursorForPosition(QPoint(2, 2)).blockNumber(); }
    static int LastShownBlock(QPlainTextEdit* memo) {
        const QRect shown = memo->viewport()->rect();
        return memo->cursorForPosition(QPoint(2, shown.bottom() - 2)).blockNumber();
    }
};

TEST_F(QtLogView, EveryLineIsInTheLogAtOnceAndInTheWidgetWhenTheHandlerReturns) {
    QPlainTextEdit* memo = driver.Memo();
    auto reference = Reference();
    Application->Dispatch([&] {
        for (int i = 0; i < 300; ++i) {
            Form1->mLog->LinesAdd(std::to_string(i) + " ok");
            ASSERT_EQ(Form1->mLog->LinesCount(), i + 1);
            ASSERT_EQ(Form1->mLog->Line(i), std::to_string(i) + " ok");
        }
        // Lines logged after the log was last read.
        for (int i = 300; i < 600; ++i) Form1->mLog->LinesAdd(std::to_string(i) + " ok");
    });
    for (int i = 0; i < 600; ++i) reference->appendPlainText(QString::number(i) + " ok");
    // No frame has passed: the handler's return brought the widget up to date.
    EXPECT_EQ(memo->toPlainText(), reference->toPlainText());
    EXPECT_EQ(memo->document()->blockCount(), 600);
    EXPECT_EQ(memo->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
    EXPECT_EQ(memo->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
}

TEST_F(QtLogView, EndsShowingTheLastLineAsQtsOwnAppendingDoes) {
    QPlainTextEdit* memo = driver.Memo();
    auto reference = Reference();
    for (const int lines : {5, 2000}) {
        SCOPED_TRACE(lines);
        const int from = Form1->mLog->LinesCount();
        Log(from, lines);
        for (int i = from; i < from + lines; ++i) reference->appendPlainText(QString::number(i * 1000) + " ok");
        WaitForTheNextFrame();
        EXPECT_EQ(memo->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
        EXPECT_EQ(memo->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
        EXPECT_EQ(LastShownBlock(memo), LastShownBlock(reference.get()));
    }
    EXPECT_EQ(LastShownBlock(memo), memo->document()->blockCount() - 1);
}

TEST_F(QtLogView, FollowsTheEndWhileAJobRuns) {
    QPlainTextEdit* memo = driver.Memo();
    QElapsedTimer job;
    job.start();
    int logged = 0;
    // Lines for longer than the longest interval between frames, the input handled after each,
    // without a return to the loop, at about the pace of a fast check (a probe takes some 50 us).
    while (job.elapsed() < 2 * kLongestFrameMilliseconds + 50) {
        Log(logged, 1);
        ++logged;
        const qint64 lineLogged = job.nsecsElapsed();
        while (job.nsecsElapsed() - lineLogged < 50'000) {
        }
    }
    ASSERT_GT(logged, 100);
    // The view caught up during the job: it shows one of the last frame's lines.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    EXPECT_GT(LastShownBlock(memo), logged / 2);
}

TEST_F(QtLogView, AViewScrolledAwayFromTheEndStaysThere) {
    QPlainTextEdit* memo = driver.Memo();
    Log(0, 500);
    WaitForTheNextFrame();
    memo->verticalScrollBar()->setValue(10);
    Log(500, 500);
    WaitForTheNextFrame();
    EXPECT_EQ(memo->verticalScrollBar()->value(), 10);
    EXPECT_EQ(FirstShownBlock(memo), 10);
    // Back at the end, the view follows it again.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    Log(1000, 500);
    WaitForTheNextFrame();
    EXPECT_EQ(LastShownBlock(memo), 1499);
}

TEST_F(QtLogView, TypingAtTheEndOfAGrowingLogShowsWhatWasTyped) {
    QPlainTextEdit* memo = driver.Memo();
    auto reference = Reference();
    Log(0, 500);
    for (int i = 0; i < 500; ++i) reference->appendPlainText(QString::number(i * 1000) + " ok");
    for (QPlainTextEdit* log : {memo, reference.get()}) {
        log->setFocus();
        QTest::keyClicks(log, "x");
    }
    WaitForTheNextFrame();
    EXPECT_EQ(memo->document()->lastBlock().text().toStdString(), "499000 okx");
    EXPECT_EQ(memo->textCursor().position(), reference->textCursor().position());
    EXPECT_EQ(memo->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
    EXPECT_EQ(LastShownBlock(memo), 499);
}

}  // namespace
