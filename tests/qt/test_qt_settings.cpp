// The fields between runs of the Qt window: the defaults on a first start, what was typed on
// the next, a load failure reported before the window shows, and a store that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qt/window_driver.h"

namespace {

class QtSettings : public testing::Test {
protected:
    void SetUp() override {
        StartApplication();
        configHome = FreshConfigHome();
        Application->ClearTerminated();
    }
    void TearDown() override {
        Application->ReleaseMainForm();
        Form1 = nullptr;
        Application->ClearTerminated();
    }

    void Start() {
        Application->ReleaseMainForm();
        Application->ClearTerminated();
        Application->CreateForm(Form1);
        ASSERT_NE(driver.Window(), nullptr);
    }
    // Closes the window from the message loop, as its close box does, and runs the loop until
    // the program would end.
    void CloseAndRun(const std::function<void()>& beforeClose = {}) {
        Watchdog watchdog(30);
        driver.Later([&] {
            if (beforeClose) beforeClose();
            driver.Window()->close();
        });
        Application->Run();
    }
    std::vector<std::string> Fields() const {
        std::vector<std::string> texts;
        for (const char* name : kFieldNames) texts.push_back(ToStd(driver.Edit(name)->text()));
        return texts;
    }

    static constexpr const char* kFieldNames[] = {"edConnect", "edPort",    "edHost", "edFile",   "edLoc",
                                                  "edFrom",    "edThrough", "edQLen", "edRStart", "edRLen"};
    std::string configHome;
    WindowDriver driver;
};

std::vector<std::string> Defaults() {
    const char* home = std::getenv("HOME");
    return {TESSALY_DEFAULT_CONNECT,
            "80",
            TESSALY_DEFAULT_HOST,
            "/files/sample01.rar",
            std::string(home != nullptr ? home : "") + "/Downloads/sample01.rar",
            "18850000",
            "100000",
            "64",
            "200000",
            "600000"};
}

TEST_F(QtSettings, FirstStartShowsTheDefaultsAndTheNextStartWhatWasTyped) {
    Start();
    EXPECT_EQ(Fields(), Defaults());
    const std::vector<std::string> typed{"10.0.0.7",
                                         "8080",
                                         "files.example",
                                         "/a \"b\"\\c.bin",
                                         "/home/user/Загрузки/c.bin",
                                         "",
                                         "x",
                                         "200000",
                                         "1",
                                         "2"};
    CloseAndRun([&] {
        for (size_t i = 0; i < typed.size(); ++i) driver.Type(kFieldNames[i], typed[i]);
    });
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(driver.Boxes().empty());
    EXPECT_TRUE(std::filesystem::exists(SettingsFile(configHome)));
    Start();
    EXPECT_EQ(Fields(), typed);
}

TEST_F(QtSettings, FailedLoadIsReportedBeforeTheWindowShowsAndTheWindowOpens) {
    std::filesystem::create_directories(configHome + "/Brennick");
    std::ofstream(SettingsFile(configHome)) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\r\n"
                                               "\"edConnect\"=\"10.1.2.3\"\r\n"
                                               "\"edPort\"=dword:00000050\r\n"
                                               "\"edHost\"=\"saved.example\"\r\n";
    Start();
    ASSERT_EQ(driver.Boxes().size(), 1u);
    const SeenBox& box = driver.Boxes().front();
    EXPECT_EQ(box.Text, "Invalid data type for 'edPort'");
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(box.Title, Application->Title());
    EXPECT_FALSE(box.FormVisible);
    EXPECT_TRUE(driver.Window()->isVisible());
    std::vector<std::string> expected = Defaults();
    expected[0] = "10.1.2.3";  // loaded before the failing value; the rest keep their defaults
    EXPECT_EQ(Fields(), expected);
}

TEST_F(QtSettings, StoreThatCannotBeWrittenKeepsTheWindowOpen) {
    // A config folder below a regular file cannot be made, not even by root.
    const std::string blocker = configHome + "/not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);
    Start();
    bool openAfterFailedCloses = false;
    CloseAndRun([&] {
        driver.Window()->close();
        driver.Window()->close();
        openAfterFailedCloses = driver.Window()->isVisible() && !Application->Terminated();
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    });
    // Every failed close shows the failure; the third, with a store that works, ends the program.
    ASSERT_EQ(driver.Boxes().size(), 2u);
    for (const SeenBox& box : driver.Boxes()) {
        EXPECT_EQ(box.Text, "Failed to set data for 'edConnect'");
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_TRUE(box.FormVisible);
    }
    EXPECT_TRUE(openAfterFailedCloses);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_TRUE(std::filesystem::exists(SettingsFile(configHome)));
}

}  // namespace
