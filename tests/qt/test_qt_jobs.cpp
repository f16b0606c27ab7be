// The jobs as a user runs them from the Qt window, against nginx and Python's server on
// loopback: the check fills the log, Stop, the repair's count, the error report and the cursor,
// jobs nested in a running scan, and a close request while a scan runs.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qt/window_driver.h"
#include "support/loopback_form.h"
#include "support/peers.h"
#include "support/scratch.h"

namespace {

class QtJobs : public QtWindowTest {
protected:
    void SetUp() override {
        QtWindowTest::SetUp();
        AimAtLoopback(*Form1);
        SetServerFile(*Form1, std::to_string(Peers::Get().NginxPort), "/files/sample.bin");
        driver.SetText("edFrom", "0");
        driver.SetText("edThrough", "100000");
        driver.SetText("edQLen", "64");
    }
    // A copy of the served sample with the bytes at the given offsets inverted.
    std::string DamagedCopy(const std::string& name, const std::vector<size_t>& offsets) {
        std::vector<uint8_t> bytes = Peers::Sample();
        for (size_t offset : offsets) bytes[offset] ^= 0xFF;
        return WriteScratchFile(name, bytes);
    }

    static bool BusyCursorShown() {
        return QApplication::overrideCursor() != nullptr &&
               QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    }
};

// 0, 100000, ..., 4100000: every probe ends before the end of the 4194304-byte sample.
constexpr int kFullScanLines = 42;

TEST_F(QtJobs, CheckAgainstNginxFillsTheLogUnderTheHourglass) {
    driver.SetText("edLoc", DamagedCopy("local.bin", {300005}));
    bool busyDuringScan = false;
    driver.AtLogLines(5, [&] { busyDuringScan = BusyCursorShown(); });
    driver.Click("btGo");
    EXPECT_TRUE(driver.Boxes().empty());
    const auto log = driver.LogLines();
    ASSERT_EQ(log.size(), static_cast<size_t>(kFullScanLines));
    EXPECT_EQ(log[0], "0 ok");
    EXPECT_EQ(log[3], "300000 error");
    EXPECT_EQ(log[41], "4100000 ok");
    // The widget shows the whole log as soon as the scan has returned.
    EXPECT_EQ(driver.Memo()->document()->blockCount(), kFullScanLines);
    EXPECT_EQ(ToStd(driver.Memo()->document()->lastBlock().text()), "4100000 ok");
    EXPECT_TRUE(busyDuringScan);
    EXPECT_FALSE(BusyCursorShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The last offset, 4200000, is past the end: the bar shows it clamped to the file's size.
    EXPECT_EQ(driver.Bar()->maximum(), 4194304);
    EXPECT_EQ(driver.Bar()->value(), 4194304);
}

TEST_F(QtJobs, StopEndsTheScanAfterTheProbeInProgress) {
    driver.SetText("edLoc", DamagedCopy("local.bin", {}));
    driver.AtLogLines(3, [&] { driver.Click("btStop"); });
    driver.Click("btGo");
    EXPECT_EQ(driver.LogLines(), (std::vector<std::string>{"0 ok", "100000 ok", "200000 ok"}));
    EXPECT_EQ(driver.Bar()->value(), 300000);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtJobs, TypingDuringAScanTakesEffectAtTheNextProbe) {
    driver.SetText("edLoc", DamagedCopy("local.bin", {}));
    // Python's server ignores the range and sends the file from its start.
    driver.AtLogLines(2, [&] { driver.Type("edPort", std::to_string(Peers::Get().HttpPort)); });
    driver.AtLogLines(4, [&] { driver.Click("btStop"); });
    driver.Click("btGo");
    EXPECT_EQ(driver.LogLines(),
              (std::vector<std::string>{"0 ok", "100000 ok", "200000 error", "300000 error"}));
}

TEST_F(QtJobs, RepairPatchesADamagedCopyAndShowsTheCount) {
    // Three damaged bytes inside the range 200000..799999, one outside it.
    const std::string path = DamagedCopy("local.bin", {100, 200010, 300020, 799999});
    driver.SetText("edLoc", path);
    driver.SetText("edRStart", "200000");
    driver.SetText("edRLen", "600000");
    driver.Click("btRepair");
    ASSERT_EQ(driver.Boxes().size(), 1u);
    const SeenBox& box = driver.Boxes().front();
    EXPECT_EQ(box.Text, "3 errors");
    EXPECT_EQ(box.Icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.Title, Application->Title());
    EXPECT_EQ(box.Title, "test_qt_jobs");  // the program file's name up to its first "."
    EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(box.Modal);
    std::vector<uint8_t> expected = Peers::Sample();
    expected[100] ^= 0xFF;
    EXPECT_TRUE(ReadWholeFile(path) == expected);
    EXPECT_EQ(driver.Bar()->maximum(), 600000);
    EXPECT_EQ(driver.Bar()->value(), 600000);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

struct FailingCheck {
    const char* What;
    std::string Port;
    std::string Report;
};

TEST_F(QtJobs, FailingJobIsReportedAndLeavesTheWindowUsable) {
    driver.SetText("edLoc", DamagedCopy("local.bin", {}));
    const std::vector<FailingCheck> cases{
        {"port not a number", "x", "'x' is not a valid integer value."},
        {"nothing listens", std::to_string(Peers::Get().ClosedPort),
         "Socket Error # 10061\nConnection refused."},
    };
    size_t seen = 0;
    for (const FailingCheck& c : cases) {
        SCOPED_TRACE(c.What);
        driver.SetText("edPort", c.Port);
        driver.Click("btGo");
        ASSERT_EQ(driver.Boxes().size(), ++seen);
        const SeenBox& box = driver.Boxes().back();
        EXPECT_EQ(box.Text, c.Report);
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_EQ(box.Title, Application->Title());
        EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
        EXPECT_TRUE(box.Modal);
        EXPECT_FALSE(box.BusyCursor);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_TRUE(driver.LogLines().empty());
    }
    // The window is usable: the next check runs.
    driver.SetText("edPort", std::to_string(Peers::Get().NginxPort));
    driver.SetText("edFrom", "4000000");
    driver.Click("btGo");
    EXPECT_EQ(driver.LogLines(), (std::vector<std::string>{"4000000 ok", "4100000 ok"}));
}

TEST_F(QtJobs, NestedCheckOfTheSameFileIsRefusedAndTheScanGoesOn) {
    const std::string path = DamagedCopy("local.bin", {});
    driver.SetText("edLoc", path);
    size_t linesAtBox = 0;
    driver.OnBox([&](const SeenBox&) { linesAtBox = driver.LogLines().size(); });
    driver.AtLogLines(2, [&] { driver.Click("btGo"); });
    driver.Click("btGo");
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, "Cannot open file " + path + ".");
    EXPECT_EQ(driver.Boxes()[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(linesAtBox, 2u);
    EXPECT_EQ(driver.LogLines().size(), static_cast<size_t>(kFullScanLines));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtJobs, NestedRepairOfAnotherFileRunsAndTheScanGoesOn) {
    driver.SetText("edLoc", DamagedCopy("scanned.bin", {}));
    const std::string repaired = DamagedCopy("repaired.bin", {250000, 250001});
    size_t linesAtBox = 0;
    driver.OnBox([&](const SeenBox&) { linesAtBox = driver.LogLines().size(); });
    driver.AtLogLines(2, [&] {
        driver.SetText("edLoc", repaired);
        driver.Click("btRepair");
    });
    driver.Click("btGo");
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, "2 errors");
    EXPECT_EQ(linesAtBox, 2u);
    EXPECT_TRUE(ReadWholeFile(repaired) == Peers::Sample());
    const auto log = driver.LogLines();
    ASSERT_EQ(log.size(), static_cast<size_t>(kFullScanLines));
    EXPECT_EQ(log[2], "200000 ok");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(QtJobs, CloseDuringAScanSavesAtOnceAndTheProgramEndsAfterTheScan) {
    Watchdog watchdog(30);
    const std::string path = DamagedCopy("local.bin", {});
    driver.SetText("edLoc", path);
    bool savedAtOnce = false, openAfterClose = false;
    Application->ClearTerminated();
    driver.Later([&] { driver.Click("btGo"); });
    driver.AtLogLines(2, [&] { driver.Window()->close(); });
    driver.AtLogLines(3, [&] {
        savedAtOnce = std::filesystem::exists(SettingsFile(configHome)) &&
                      ReadText(SettingsFile(configHome)).find(path) != std::string::npos;
        openAfterClose = driver.Window()->isVisible() && Application->Terminated();
    });
    // A box a nested job shows after the close request still waits for its answer.
    bool terminatedAtBox = false;
    driver.OnBox([&](const SeenBox&) { terminatedAtBox = Application->Terminated(); });
    driver.AtLogLines(4, [&] { driver.Click("btGo"); });
    Application->Run();
    EXPECT_TRUE(savedAtOnce);
    EXPECT_TRUE(openAfterClose);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(driver.LogLines().size(), static_cast<size_t>(kFullScanLines));
    ASSERT_EQ(driver.Boxes().size(), 1u);
    EXPECT_EQ(driver.Boxes()[0].Text, "Cannot open file " + path + ".");
    EXPECT_TRUE(terminatedAtBox);
}

// How much of the bar is filled as the window last painted it, in pixels: the columns of the bar's
// middle row in the colour of its chunks, read from what the window put on the screen.
int PaintedBarFill(QWidget* window, QProgressBar* bar) {
    const QPoint at = bar->mapTo(window, QPoint(0, 0));
    const QImage shot =
        window->screen()->grabWindow(window->winId(), at.x(), at.y(), bar->width(), bar->height()).toImage();
    const QColor chunk = bar->palette().color(QPalette::Highlight);
    int filled = 0;
    for (int x = 0; x < shot.width(); ++x) filled += shot.pixelColor(x, shot.height() / 2) == chunk ? 1 : 0;
    return filled;
}

void PostClick(QWidget* target) {
    const QPointF inside(target->width() / 2.0, target->height() / 2.0);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            target, new QMouseEvent(type, inside, target->mapToGlobal(inside), Qt::LeftButton,
                                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                    Qt::NoModifier));
}

// A server that sends the range a byte at a time: while the download waits for the next, the window
// paints the bar where the bytes so far put it, and takes no input. A click and a close request
// made during the download wait until the repair has returned.
TEST_F(QtJobs, ASlowRepairPaintsTheBarAsItsBytesArriveAndTakesNoInput) {
    Watchdog watchdog(60);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(driver.Window()));
    const std::string path = DamagedCopy("local.bin", {});
    driver.SetText("edLoc", path);
    driver.SetText("edPort", std::to_string(Peers::Get().FaultPort));
    driver.SetText("edFile", "/trickle/20/files/sample.bin");
    driver.SetText("edRStart", "0");
    driver.SetText("edRLen", "100");  // a byte every 20 ms
    QWidget* window = driver.Window();
    QProgressBar* bar = driver.Bar();
    const int emptyFill = PaintedBarFill(window, bar);

    std::vector<int> fills;
    bool asked = false, stoppedDuring = false, closedDuring = false, clickedDuring = false,
         repairReturned = false;
    bool clicked = false;
    const auto paint = Form1->cl.OnWait;
    Form1->cl.OnWait = [&] {
        paint();
        fills.push_back(PaintedBarFill(window, bar));
        if (!asked && Form1->pgs->Position() >= 25) {
            asked = true;
            PostClick(driver.Button("btStop"));
            QCoreApplication::postEvent(window, new QCloseEvent);
            driver.Later([&] {
                clicked = true;
                clickedDuring = !repairReturned;
            });
        }
        stoppedDuring = stoppedDuring || Form1->StopFlag() != 0;
        closedDuring = closedDuring || Application->Terminated();
    };
    driver.Click("btRepair");
    repairReturned = true;
    EXPECT_TRUE(driver.Boxes().empty());
    EXPECT_TRUE(asked);
    EXPECT_FALSE(stoppedDuring) << "a click was taken during the download";
    EXPECT_FALSE(closedDuring) << "a close request was taken during the download";
    EXPECT_FALSE(clickedDuring);

    // Filled more and more while the bytes came, never full before the last ones.
    std::vector<int> during;
    for (const int fill : fills)
        if (fill > emptyFill && (during.empty() || fill != during.back())) during.push_back(fill);
    ASSERT_GE(during.size(), 4u) << "painted fills seen: " << fills.size();
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
    EXPECT_LT(during.front(), during.back());

    // Once the repair has returned, the window takes the input that waited.
    QTest::qWait(50);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(Form1->StopFlag(), -1);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(std::filesystem::exists(SettingsFile(configHome)));
}

}  // namespace
