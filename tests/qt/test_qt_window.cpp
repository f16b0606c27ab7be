// The main window as Qt shows it: every control's place, size, parent and text read back from
// the widgets, the tab order by Tab key presses, the bar along the bottom on resize, the font,
// the icon, the progress bar's states and a long log.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QSet>
#include <QTest>

#include "qt/window_driver.h"

namespace {

using QtWindow = QtWindowTest;

// Compares the live window with a table of its design and then exercises it through input,
// resizing and program calls. DesignedLayout supplies the rows: the placement test checks each one
// in full, and the resize test uses their names to find the widgets. The fixture creates a new
// window for every test, so nothing carries over between them. Widgets are looked up by object
// name through the driver, while Form1 is the program's own side of the same controls; several
// tests change one side and read the other.
struct Placed {
    const char* Name;
    const char* Class;
    const char* Parent;
    // Relative to the parent, not the window: edHost at top 16 inside gbHost, itself at top 32,
    // sits 48 pixels down the window.
    int Left, Top, Width, Height;
    // Owns its characters because the text of edLoc is built at run time; a pointer into that
    // temporary would dangle.
    std::string Text;
};

// An unset HOME counts as empty, since a std::string cannot be built from a null pointer; the
// result is then "/Downloads/sample01.rar".
std::string HomeDownloads() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/Downloads/sample01.rar";
}

// The window from top to bottom, as its design gives it.
std::vector<Placed> DesignedLayout() {
    // A control added to the window needs a row here, because the placement test also compares the
    // number of rows with the number of widgets: 21 directly on Form1 and 4 in gbHost make 25.
    return {
        {"Label1", "QLabel", "Form1", 4, 8, 40, 13, "Connect"},
        {"edConnect", "QLineEdit", "Form1", 48, 4, 129, 21, TESSALY_DEFAULT_CONNECT},
        {"edPort", "QLineEdit", "Form1", 184, 4, 45, 21, "80"},
        {"gbHost", "QGroupBox", "Form1", 0, 32, 385, 81, "File on server"},
        {"Label3", "QLabel", "gbHost", 12, 20, 22, 13, "Host"},
        {"edHost", "QLineEdit", "gbHost", 48, 16, 181, 21, TESSALY_DEFAULT_HOST},
        {"Label2", "QLabel", "gbHost", 8, 36, 89, 13, "Filename on server"},
        {"edFile", "QLineEdit", "gbHost", 4, 52, 373, 21, "/files/sample01.rar"},
        {"Label5", "QLabel", "Form1", 12, 120, 87, 13, "Local file to check"},
        {"edLoc", "QLineEdit", "Form1", 8, 136, 313, 21, HomeDownloads()},
        {"btGo", "QPushButton", "Form1", 328, 136, 53, 25, "Check"},
        {"Label6", "QLabel", "Form1", 4, 168, 23, 13, "From"},
        {"edFrom", "QLineEdit", "Form1", 32, 164, 61, 21, "18850000"},
        {"Label4", "QLabel", "Form1", 96, 168, 36, 13, "through"},
        {"edThrough", "QLineEdit", "Form1", 136, 164, 61, 21, "100000"},
        {"Label9", "QLabel", "Form1", 240, 168, 14, 13, "len"},
        {"edQLen", "QLineEdit", "Form1", 260, 164, 61, 21, "64"},
        {"btStop", "QPushButton", "Form1", 328, 164, 53, 25, "Stop"},
        {"mLog", "QPlainTextEdit", "Form1", 8, 196, 373, 185, ""},
        {"Label8", "QLabel", "Form1", 8, 396, 22, 13, "Start"},
        {"edRStart", "QLineEdit", "Form1", 36, 392, 61, 21, "200000"},
        {"Label7", "QLabel", "Form1", 116, 396, 18, 13, "Len"},
        {"edRLen", "QLineEdit", "Form1", 140, 392, 61, 21, "600000"},
        {"btRepair", "QPushButton", "Form1", 306, 390, 75, 25, "Repair"},
        {"pgs", "QProgressBar", "Form1", 0, 422, 389, 16, ""},
    };
}

// qobject_cast gives null for a widget of another class, so the first match decides which text is
// read. The progress bar matches none and yields the empty text its row expects.
std::string ShownText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return ToStd(label->text());
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return ToStd(edit->text());
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) return ToStd(button->text());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return ToStd(group->title());
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) return ToStd(memo->toPlainText());
    return "";
}

TEST_F(QtWindow, EveryControlSitsWhereTheDesignPutsIt) {
    const std::vector<Placed> layout = DesignedLayout();
    for (const Placed& expected : layout) {
        SCOPED_TRACE(expected.Name);
        QWidget* widget = driver.Widget(expected.Name);
        // Stops the test here, as the checks below dereference the widget.
        ASSERT_NE(widget, nullptr);
        // The class name must match exactly; a subclass with its own meta-object would report a
        // different one.
        EXPECT_STREQ(widget->metaObject()->className(), expected.Class);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(ToStd(widget->parentWidget()->objectName()), expected.Parent);
        EXPECT_EQ(widget->geometry(), QRect(expected.Left, expected.Top, expected.Width, expected.Height));
        EXPECT_EQ(ShownText(widget), expected.Text);
        EXPECT_TRUE(widget->isVisible());
    }
    // Nothing but the designed controls is on the window.
    EXPECT_EQ(
        driver.Window()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size() +
            driver.Widget("gbHost")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
        static_cast<qsizetype>(layout.size()));
}

TEST_F(QtWindow, WindowHasItsCaptionPlaceSizeAndIcon) {
    QWidget* window = driver.Window();
    EXPECT_EQ(ToStd(window->windowTitle()), "Проверка и частичная перезакачка по HTTP");
    EXPECT_EQ(window->size(), QSize(389, 438));
    // For a top-level widget pos() includes the window frame, while size() above leaves it out.
    EXPECT_EQ(window->pos(), QPoint(170, 123));
    EXPECT_TRUE(window->isVisible());
    const QList<QSize> sizes = window->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    const QImage icon = window->windowIcon().pixmap(32, 32).toImage();
    // Collects each distinct pixel value once, alpha included, so its size is the number of
    // colours in the icon.
    QSet<QRgb> colours;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
    EXPECT_LE(colours.size(), 16);
}

TEST_F(QtWindow, LogSettingsAreThoseOfTheDesign) {
    QPlainTextEdit* memo = driver.Memo();
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

TEST_F(QtWindow, CaptionsAndTextsFitTheFixedLayout) {
    // findChildren searches recursively, so the labels inside gbHost are measured too.
    for (QLabel* label : driver.Window()->findChildren<QLabel*>()) {
        SCOPED_TRACE(ToStd(label->objectName()));
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
        EXPECT_LE(metrics.height(), label->height());
    }
    for (QPushButton* button : driver.Window()->findChildren<QPushButton*>()) {
        SCOPED_TRACE(ToStd(button->objectName()));
        // Keeps 8 pixels free for the button's edges: in the 53 pixel wide btGo the caption may
        // take at most 45.
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + 8, button->width());
    }
    for (QLineEdit* edit : driver.Window()->findChildren<QLineEdit*>()) {
        SCOPED_TRACE(ToStd(edit->objectName()));
        EXPECT_LE(edit->minimumSizeHint().height(), edit->height());
    }
    const QFont font = driver.Window()->font();
    // 8 * 96 / 72 is 10.67, rounded to 11. A font set in points would give -1 here, so the size
    // has to be set in pixels.
    EXPECT_EQ(font.pixelSize(), 11);  // 8 points at 96 pixels per inch
    // QFontInfo describes the font actually matched on this machine, not the one requested.
    EXPECT_FALSE(QFontInfo(font).fixedPitch());
}

// The program reads a field's latest text however it changed: set by the program, typed,
// undone, inserted or set on the widget itself.
TEST_F(QtWindow, FieldsReadTheirLatestTextHoweverItChanged) {
    QLineEdit* host = driver.Edit("edHost");
    EXPECT_EQ(Form1->edHost->Text(), TESSALY_DEFAULT_HOST);
    Form1->edHost->SetText("set.example");
    EXPECT_EQ(Form1->edHost->Text(), "set.example");
    driver.Type("edHost", "typed.example");
    EXPECT_EQ(Form1->edHost->Text(), "typed.example");
    // How much one undo takes back is up to the line edit, so the checks only require that both
    // sides agree and that the typed text is gone.
    QTest::keyClick(host, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Form1->edHost->Text(), ToStd(host->text()));
    EXPECT_NE(Form1->edHost->Text(), "typed.example");
    host->clear();
    host->insert(QStringLiteral("h\u00f6st.example"));
    // The widget holds UTF-16 and the program reads UTF-8, so the single character U+00F6 arrives
    // as the two bytes C3 B6.
    EXPECT_EQ(Form1->edHost->Text(), "h\xc3\xb6st.example");
    host->setText(QString());
    EXPECT_EQ(Form1->edHost->Text(), "");
}

TEST_F(QtWindow, TabVisitsTheFieldsInTheirOrder) {
    QWidget* window = driver.Window();
    window->activateWindow();
    // Without an active window there is no focus widget, and the key presses below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // edFile comes before edHost although it stands lower in the group. The closing edConnect
    // proves that the order wraps round: 15 entries take 14 presses.
    const std::vector<std::string> expected{"edConnect", "edPort",    "edFile", "edHost",   "edLoc",
                                            "edFrom",    "edThrough", "edQLen", "btGo",     "btStop",
                                            "mLog",      "edRStart",  "edRLen", "btRepair", "edConnect"};
    std::vector<std::string> visited;
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    visited.push_back(ToStd(QApplication::focusWidget()->objectName()));
    for (size_t i = 1; i < expected.size(); ++i) {
        // The focus widget is fetched anew for every press, since the previous Tab moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(ToStd(QApplication::focusWidget()->objectName()));
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(driver.Widget("gbHost")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(driver.Widget("pgs")->focusPolicy(), Qt::NoFocus);
    // The log takes no tab character: Tab leaves it.
    EXPECT_TRUE(driver.Memo()->toPlainText().isEmpty());
}

TEST_F(QtWindow, OnlyTheProgressBarFollowsAResize) {
    // Taken from the live widgets rather than the table, so this test fails only on movement and
    // not on a wrong design position.
    std::map<std::string, QRect> before;
    for (const Placed& placed : DesignedLayout())
        before[placed.Name] = driver.Widget(placed.Name)->geometry();
    // Larger, then smaller than the layout, then back to the design size. At 300 x 250 the bar
    // belongs at top 234 and the other controls keep their places even where the window cuts them
    // off.
    for (const QSize size : {QSize(640, 520), QSize(300, 250), QSize(389, 438)}) {
        SCOPED_TRACE(ToStd(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        driver.Window()->resize(size);
        EXPECT_EQ(driver.Bar()->geometry(), QRect(0, size.height() - 16, size.width(), 16));
        for (const auto& [name, geometry] : before) {
            if (name != "pgs") {
                EXPECT_EQ(driver.Widget(name)->geometry(), geometry) << name;
            }
        }
    }
}

// The first three values are handed to the program's bar, the last three are expected from the Qt
// widget.
struct BarCase {
    int Min, Max, Position;
    int ShownMin, ShownMax, ShownValue;
};

TEST_F(QtWindow, ProgressBarShowsClampedPositionsAndNeverTheBusyIndicator) {
    // Positions outside the range stop at its nearer end: 500 in 0 to 100 shows 100, and -5 shows
    // 0. With both ends 0 the widget gets the range 0 to 1 and value 0, whatever the position.
    const std::vector<BarCase> cases{
        {0, 100, 50, 0, 100, 50},
        {0, 100, 500, 0, 100, 100},
        {0, 100, -5, 0, 100, 0},
        {0, 4194304, 4200000, 0, 4194304, 4194304},
        {0, 2147483647, 2147483647, 0, 2147483647, 2147483647},
        {0, 0, 0, 0, 1, 0},  // an empty range shows an empty bar
        {0, 0, 18850000, 0, 1, 0},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Max) + " " + std::to_string(c.Position));
        // As a job sets it: the bar shows the handler's last values once it returns.
        Application->Dispatch([&] {
            // All rows share one bar, so the range goes in before the position: the other way
            // round, 4200000 would meet the maximum of 100 left by the row before.
            Form1->pgs->SetMin(c.Min);
            Form1->pgs->SetMax(c.Max);
            Form1->pgs->SetPosition(c.Position);
        });
        QProgressBar* bar = driver.Bar();
        EXPECT_EQ(bar->minimum(), c.ShownMin);
        EXPECT_EQ(bar->maximum(), c.ShownMax);
        EXPECT_EQ(bar->value(), c.ShownValue);
        EXPECT_LT(bar->minimum(), bar->maximum());  // equal ends are Qt's busy indicator
    }
}

TEST_F(QtWindow, LogKeepsAHundredThousandLines) {
    for (int i = 0; i < 100000; ++i) Form1->mLog->LinesAdd(std::to_string(i * 100) + " ok");
    EXPECT_EQ(Form1->mLog->LinesCount(), 100000);
    EXPECT_EQ(Form1->mLog->Line(0), "0 ok");
    EXPECT_EQ(Form1->mLog->Line(99999), "9999900 ok");
    // An empty document already has one block, so the count matches only if the first line fills
    // that block and no empty one trails the last.
    EXPECT_EQ(driver.Memo()->document()->blockCount(), 100000);
}

}  // namespace
