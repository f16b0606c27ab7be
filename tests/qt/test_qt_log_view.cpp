// The log's view while lines pour in: each line is in the log at once and in the widget when the
// handler returns, the view ends up where Qt's own appending puts it (scroll bar, the last line
// shown), follows the end at frame rate during a job, and stays where the user scrolled it; each
// frame shows the log's and the bar's latest state once, and paints it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <functional>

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

    // Longer than the longest interval between frames, twice.
    static constexpr int kJobMilliseconds = 2 * toolkit_qt::kLongestFrameMilliseconds + 50;

    // A job that never returns to the loop, at about the pace of a fast check (a probe takes
    // some 50 us): the bar moves on by a probe's step of a 2 GB file, which moves no pixel of
    // it, and with lines, a line is logged; the input is handled after each step. Returns the
    // number of steps.
    static int RunJob(int milliseconds, bool lines) {
        const int start = Form1->mLog->LinesCount();
        Form1->pgs->SetMin(0);
        Form1->pgs->SetMax(2'000'000'000);
        QElapsedTimer job;
        job.start();
        int steps = 0;
        while (job.elapsed() < milliseconds) {
            if (lines) Form1->mLog->LinesAdd(std::to_string((start + steps) * 1000) + " ok");
            Form1->pgs->SetPosition(steps * 1000);
            Application->ProcessMessages();
            ++steps;
            const qint64 stepped = job.nsecsElapsed();
            while (job.nsecsElapsed() - stepped < 50'000) {
            }
        }
        return steps;
    }

    // Counts the paint events a widget receives.
    struct CountPaints : QObject {
        explicit CountPaints(QWidget& widget) { widget.installEventFilter(this); }
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
        int count = 0;
    };

    // However long the frames have lately taken, the next one has passed.
    static void WaitForTheNextFrame() { QTest::qWait(toolkit_qt::kLongestFrameMilliseconds + 20); }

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

    static int FirstShownBlock(QPlainTextEdit* memo) {
        return memo->cursorForPosition(QPoint(2, 2)).blockNumber();
    }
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
        for (int i = from; i < from + lines; ++i)
            reference->appendPlainText(QString::number(i * 1000) + " ok");
        WaitForTheNextFrame();
        EXPECT_EQ(memo->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
        EXPECT_EQ(memo->verticalScrollBar()->value(), reference->verticalScrollBar()->value());
        EXPECT_EQ(LastShownBlock(memo), LastShownBlock(reference.get()));
    }
    EXPECT_EQ(LastShownBlock(memo), memo->document()->blockCount() - 1);
}

TEST_F(QtLogView, FollowsTheEndWhileAJobRuns) {
    QPlainTextEdit* memo = driver.Memo();
    const int logged = RunJob(kJobMilliseconds, true);
    ASSERT_GT(logged, 100);
    // The view caught up during the job: it shows one of the last frame's lines.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    EXPECT_GT(LastShownBlock(memo), logged / 2);
}

// Each frame brings the bar and the log up to date once and paints what that changed, also when
// the bar's new values move no pixel of it.
TEST_F(QtLogView, DuringAJobEveryFrameShowsAndPaintsTheLatestStateOnce) {
    QProgressBar* bar = driver.Bar();
    int barSet = 0;
    const QMetaObject::Connection counting =
        QObject::connect(bar, &QProgressBar::valueChanged, [&barSet] { ++barSet; });
    CountPaints logPaints(*driver.Memo()->viewport());
    const int mostFrames = kJobMilliseconds / backend::kFrameMilliseconds + 2;
    for (const bool withLines : {false, true}) {
        SCOPED_TRACE(withLines ? "bar and log" : "bar alone");
        barSet = 0;
        logPaints.count = 0;
        const int steps = RunJob(kJobMilliseconds, withLines);
        ASSERT_GT(steps, 10 * mostFrames);
        EXPECT_GE(barSet, 2);
        EXPECT_LE(barSet, mostFrames);
        if (withLines) {
            // Every frame painted the lines it brought in, not every other one.
            EXPECT_GE(logPaints.count, barSet - 1);
            EXPECT_LE(logPaints.count, mostFrames);
        }
    }
    QObject::disconnect(counting);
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

// Whichever widget of the window a key, a click or a resize goes to, the log's view has caught up
// with the lines logged since the last frame before it arrives.
TEST_F(QtLogView, TheViewCatchesUpBeforeInputReachesAnyWidgetOfTheWindow) {
    QPlainTextEdit* memo = driver.Memo();
    struct Input {
        const char* name;
        QWidget* target;
        QEvent::Type type;
        std::function<void()> send;
    };
    QWidget* window = driver.Window();
    QLineEdit* field = driver.Edit("edFrom");
    QPushButton* stop = driver.Button("btStop");
    const Input inputs[] = {
        {"a key in a field", field, QEvent::KeyPress, [&] { QTest::keyClick(field, Qt::Key_End); }},
        {"a click on a button", stop, QEvent::MouseButtonPress,
         [&] { QTest::mouseClick(stop, Qt::LeftButton); }},
        {"a resize of the window", window, QEvent::Resize,
         [&] { window->resize(window->width() + 10, window->height() + 10); }},
    };
    // What the log's document held when the input reached its widget.
    struct Arrival : QObject {
        Arrival(QWidget& widget, QEvent::Type type, const QPlainTextEdit& log) : type_(type), log_(log) {
            widget.installEventFilter(this);
        }
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == type_ && blocks < 0) blocks = log_.document()->blockCount();
            return false;
        }
        QEvent::Type type_;
        const QPlainTextEdit& log_;
        int blocks = -1;
    };
    Log(0, 5);
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        WaitForTheNextFrame();
        const int before = memo->document()->blockCount();
        // Logged with no frame since: the lines are held, not yet in the document.
        for (int i = 0; i < 50; ++i) Form1->mLog->LinesAdd(std::to_string(i) + " ok");
        ASSERT_EQ(memo->document()->blockCount(), before);
        Arrival arrival(*input.target, input.type, *memo);
        input.send();
        EXPECT_EQ(arrival.blocks, before + 50);
    }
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
