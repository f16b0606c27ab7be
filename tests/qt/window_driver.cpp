// The test driver of the real Qt window.
#include "qt/window_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <cstdlib>
#include <filesystem>

#include "support/loopback_form.h"

std::string ToStd(const QString& text) { return text.toStdString(); }

std::string FreshConfigHome() {
    // The suite's own config folder, as the test runner set it, holds one folder per test.
    static const std::string suiteHome = [] {
        const char* home = std::getenv("XDG_CONFIG_HOME");
        return std::string(home != nullptr ? home : "/tmp/tessaly-tests/config");
    }();
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        std::filesystem::path(suiteHome) / (std::string(test->test_suite_name()) + "." + test->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return folder.string();
}

std::string SettingsFile(const std::string& configHome) { return configHome + "/Brennick/Tessaly.reg"; }

void StartApplication() {
    static int argc = 1;
    static char name[] = "tessaly-test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) Application->Initialize(argc, argv);
}

WindowDriver::WindowDriver() {
    // Timers need the application object.
    StartApplication();
    scope_ = std::make_unique<QObject>();
    boxTimer_ = new QTimer(scope_.get());
    boxTimer_->setInterval(5);
    QObject::connect(boxTimer_, &QTimer::timeout, scope_.get(), [this] { PollForBox(); });
    boxTimer_->start();
}

WindowDriver::~WindowDriver() = default;

QWidget* WindowDriver::Window() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("Form1")) return widget;
    return nullptr;
}

QWidget* WindowDriver::Widget(const std::string& name) const {
    QWidget* window = Window();
    return window != nullptr ? window->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
}

QLineEdit* WindowDriver::Edit(const std::string& name) const {
    return qobject_cast<QLineEdit*>(Widget(name));
}
QPushButton* WindowDriver::Button(const std::string& name) const {
    return qobject_cast<QPushButton*>(Widget(name));
}
QPlainTextEdit* WindowDriver::Memo() const { return qobject_cast<QPlainTextEdit*>(Widget("mLog")); }
QProgressBar* WindowDriver::Bar() const { return qobject_cast<QProgressBar*>(Widget("pgs")); }

void WindowDriver::SetText(const std::string& edit, const std::string& text) const {
    QLineEdit* field = Edit(edit);
    ASSERT_NE(field, nullptr) << edit;
    field->setText(QString::fromStdString(text));
}

void WindowDriver::Type(const std::string& edit, const std::string& text) const {
    QLineEdit* field = Edit(edit);
    ASSERT_NE(field, nullptr) << edit;
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    // One key event per character; characters without a key of their own come as text.
    for (const QChar character : QString::fromStdString(text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    }
}

void WindowDriver::Click(const std::string& button) const {
    QPushButton* target = Button(button);
    ASSERT_NE(target, nullptr) << button;
    QTest::mouseClick(target, Qt::LeftButton);
}

void WindowDriver::Later(std::function<void()> action) {
    auto* timer = new QTimer(scope_.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, scope_.get(), [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start(0);
}

void WindowDriver::AtLogLines(int lines, std::function<void()> action) {
    // Looks at every pass through the input; in a running scan that is each ProcessMessages, which
    // follows the probe's line. The count is the log's own, not what the widget shows by then.
    auto* poll = new QTimer(scope_.get());
    QObject::connect(poll, &QTimer::timeout, scope_.get(), [poll, lines, action = std::move(action)] {
        if (Form1 == nullptr || Form1->mLog->LinesCount() < lines) return;
        poll->stop();
        poll->deleteLater();
        action();
    });
    poll->start(0);
}

std::vector<std::string> WindowDriver::LogLines() const { return ::LogLines(*Form1); }

void WindowDriver::PollForBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox seen;
    seen.Icon = box->icon();
    seen.Title = ToStd(box->windowTitle());
    seen.Text = ToStd(box->text());
    for (QAbstractButton* button : box->buttons()) seen.Buttons.push_back(ToStd(button->text()));
    seen.Modal = box->windowModality() == Qt::ApplicationModal;
    seen.FormVisible = Window() != nullptr && Window()->isVisible();
    seen.BusyCursor = QApplication::overrideCursor() != nullptr &&
                      QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    boxes_.push_back(seen);
    if (onBox_) onBox_(seen);
    // Answered as a user does, with a click on its only button.
    if (!box->buttons().isEmpty()) QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
}

Watchdog::Watchdog(int seconds) : timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, seconds] {
        ADD_FAILURE() << "the window did not finish within " << seconds << " seconds";
        fired_ = true;
        QCoreApplication::exit(1);
    });
    timer_->start(seconds * 1000);
}

Watchdog::~Watchdog() {
    if (!fired_) return;
    // Ending every loop leaves Qt refusing to run new ones until the application's own loop
    // has run once; the next test needs them.
    QTimer quit;
    quit.setSingleShot(true);
    QObject::connect(&quit, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    quit.start(0);
    QCoreApplication::exec();
}
