// Where the user's home folder is found on Linux: HOME when set and not empty, otherwise the
// account entry's folder; the default local file and the settings file are found from it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "rtl/paths.h"
#include "rtl/posix/home_folder.h"

namespace {

// Sets HOME for one test and gives the old value back afterwards.
class HomeVariable : public testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_ = home;
    }
    void TearDown() override {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    static std::string AccountHome() {
        const passwd* user = getpwuid(getuid());
        return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(HomeVariable, IsTakenWhenSetAndTheAccountsFolderOtherwise) {
    const struct {
        std::optional<std::string> Home;
        std::string Expected;
    } cases[] = {
        {"/srv/someone", "/srv/someone"},
        {"", AccountHome()},
        {std::nullopt, AccountHome()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Home.value_or("<unset>"));
        if (c.Home)
            setenv("HOME", c.Home->c_str(), 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(HomeFolder(), c.Expected);
        EXPECT_EQ(DefaultLocalFilePath("sample01.rar"), c.Expected + "/Downloads/sample01.rar");
    }
}

}  // namespace
