// Drives the real Qt window of the program in a test: finds its widgets, clicks and types as a
// user does, acts at the moment the running scan next handles input, and answers message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"

// Creates the application object once for the test program, as the program entry does.
void StartApplication();
// Points the settings store at an empty folder of the running test's own and returns it.
std::string FreshConfigHome();
// The settings file the Linux store keeps under a config folder.
std::string SettingsFile(const std::string& configHome);

// A message box as the test saw it while it was up.
struct SeenBox {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    std::string Title;
    std::string Text;
    std::vector<std::string> Buttons;
    bool Modal = false;        // application modal
    bool FormVisible = false;  // the main window was on screen
    bool BusyCursor = false;   // the hourglass was shown
};

class WindowDriver {
public:
    WindowDriver();
    ~WindowDriver();
    WindowDriver(const WindowDriver&) = delete;
    WindowDriver& operator=(const WindowDriver&) = delete;

    // The main window and its widgets, by the controls' names.
    QWidget* Window() const;
    QWidget* Widget(const std::string& name) const;
    QLineEdit* Edit(const std::string& name) const;
    QPushButton* Button(const std::string& name) const;
    QPlainTextEdit* Memo() const;
    QProgressBar* Bar() const;

    void SetText(const std::string& edit, const std::string& text) const;
    // Replaces a field's text by typing it, as a user does.
    void Type(const std::string& edit, const std::string& text) const;
    // A mouse click on a button, handled now.
    void Click(const std::string& button) const;
    // An action left pending for the next time the program handles input: in a running scan,
    // its next ProcessMessages; otherwise the message loop.
    void Later(std::function<void()> action);
    // Runs an action as input pending at the first ProcessMessages after the log holds lines.
    void AtLogLines(int lines, std::function<void()> action);
    // What the log holds, as the program reads it.
    std::vector<std::string> LogLines() const;

    // Every message box shown so far; each one is answered with its button once it is seen.
    const std::vector<SeenBox>& Boxes() const { return boxes_; }
    // Called with every box while it is up, before it is answered.
    void OnBox(std::function<void(const SeenBox&)> check) { onBox_ = std::move(check); }

private:
    void PollForBox();

    std::unique_ptr<QObject> scope_;  // owns timers and connections of this test
    QTimer* boxTimer_ = nullptr;
    std::vector<SeenBox> boxes_;
    std::function<void(const SeenBox&)> onBox_;
};

// Ends every event loop if the test has not finished in time, so a wrong program fails the
// test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::unique_ptr<QTimer> timer_;
    bool fired_ = false;
};

std::string ToStd(const QString& text);

// A test of the real window: a fresh settings folder, the main window created as the program
// entry creates it, and released again after the test.
class QtWindowTest : public testing::Test {
protected:
    void SetUp() override {
        StartApplication();
        configHome = FreshConfigHome();
        Application->ClearTerminated();
        Application->CreateForm(Form1);
        ASSERT_NE(driver.Window(), nullptr);
    }
    void TearDown() override {
        Application->ReleaseMainForm();
        Form1 = nullptr;
        Application->ClearTerminated();
    }

    std::string configHome;
    WindowDriver driver;
};
