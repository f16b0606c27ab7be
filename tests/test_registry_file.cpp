// The registry accessor over its file on Linux: keys created and found, failures that leave the
// file as it was, and saves that stay whole when the process is killed in the middle of one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include "registry/file/reg_parse.h"
#include "registry/registry.h"
#include "registry/value_rules.h"
#include "registry_store_fixture.h"
#include "support/scratch.h"

namespace {

// Drives TRegistry over a store file in a fresh config home and judges the results by the file
// itself. A test puts text in the store or lets OpenKey create it, acts through the accessor, then
// compares the bytes from ReadStore or parses them again with TextIn. ErrorOf turns a thrown
// failure into its message so that it can be compared. The last two tests fork, so that separate
// processes save into the same file, and read the outcome only once those processes have ended.
const char* const kKey = "\\Software\\Brennick\\Tessaly";
const registry_file::KeyPath kKeyPath{"HKEY_CURRENT_USER", "Software", "Brennick", "Tessaly"};
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kKeyLine = "[HKEY_CURRENT_USER\\Software\\Brennick\\Tessaly]\n";
const std::string kOtherKey = "[HKEY_CURRENT_USER\\Software\\Other]\n\"Blob\"=hex:00,01,02,03\n\n";

// An empty result means that nothing was thrown; an exception of another type passes through and
// fails the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ERegistryException& failure) {
        return failure.Message();
    }
    return {};
}

// Looks the value up in the file's text without a TRegistry. The two bracketed words keep a
// malformed file and an absent value apart from a value that is empty.
std::string TextIn(const std::string& file, const std::string& name) {
    const auto document = registry_file::ParseDocument(file);
    if (!document) return "<malformed>";
    const auto value = registry_file::FindValue(*document, kKeyPath, name);
    return value ? registry_values::TextOfValue(name, value->Type, value->Bytes) : "<absent>";
}

class RegistryFile : public testing::Test {
protected:
    void SetUp() override { store = UseFreshConfigHome(); }
    std::string store;
};

TEST_F(RegistryFile, OpeningWithCreateMakesTheKeyAtOnce) {
    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists(kKey));
    // Without create a missing key is not opened, and no key is current afterwards: reads then
    // give empty text, while writes throw.
    EXPECT_FALSE(registry.OpenKey(kKey, false));
    EXPECT_EQ(registry.ReadString("edHost"), "");
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("edHost", "x"); }), "Failed to set data for 'edHost'");
    EXPECT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(ReadStore(), kHeader + kKeyLine);
    EXPECT_TRUE(registry.KeyExists(kKey));
    EXPECT_TRUE(registry.KeyExists("\\Software\\Brennick"));  // its parents exist with it
}

TEST_F(RegistryFile, PathsWithoutALeadingBackslashAreTakenFromTheOpenKey) {
    WriteStore(kHeader + kKeyLine + "\"edHost\"=\"h\"\n");
    TRegistry registry;
    // The file has no line for this key; it exists as a parent of the one that is there. The next
    // path lacks the backslash, so it is taken from here and leads to \Software\Brennick\Tessaly.
    EXPECT_TRUE(registry.OpenKey("\\Software", false));
    EXPECT_TRUE(registry.OpenKey("Brennick\\Tessaly", false));
    EXPECT_EQ(registry.ReadString("EDHOST"), "h");
    registry.CloseKey();
    EXPECT_EQ(registry.ReadString("edHost"), "");
}

TEST_F(RegistryFile, AKeyThatVanishesAfterTheTestFindsNoValues) {
    WriteStore(kHeader + kKeyLine + "\"edHost\"=\"h\"\n");
    TRegistry registry;
    EXPECT_TRUE(registry.KeyExists(kKey));
    std::filesystem::remove(store);
    EXPECT_FALSE(registry.OpenKey(kKey, false));
    EXPECT_EQ(registry.ReadString("edHost"), "");
}

TEST_F(RegistryFile, AFailedReplacementLeavesTheFileAsItWas) {
    const std::string before = kHeader + kOtherKey + kKeyLine + "\"edPort\"=\"80\"\n";
    WriteStore(before);
    // The temporary file cannot be made: its name is taken by a folder.
    std::filesystem::create_directory(store + ".tmp");
    TRegistry registry;
    // The key is already in the file, so opening it succeeds even though no temporary file can be
    // made.
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("edPort", "81"); }), "Failed to set data for 'edPort'");
    EXPECT_EQ(ReadStore(), before);
    std::filesystem::remove(store + ".tmp");
    // The failed save left the key open, so the same object can write as soon as the name is free.
    registry.WriteString("edPort", "81");
    EXPECT_EQ(TextIn(ReadStore(), "edPort"), "81");
}

TEST_F(RegistryFile, ALeftoverTemporaryFileOfAKilledSaveDoesNotMatter) {
    WriteStore(kHeader + kKeyLine);
    std::ofstream(store + ".tmp") << "half a save";
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, false));
    registry.WriteString("edHost", "h");
    EXPECT_EQ(ReadStore(), kHeader + kKeyLine + "\"edHost\"=\"h\"\n");
    EXPECT_FALSE(std::filesystem::exists(store + ".tmp"));
}

TEST_F(RegistryFile, ASaveKeepsTheFilesPermissionsAndALinkToIt) {
    const std::string target = ScratchDir() + "/dotfiles/Tessaly.reg";
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream(target) << kHeader + kKeyLine;
    std::filesystem::create_directories(std::filesystem::path(store).parent_path());
    std::filesystem::create_symlink(target, store);
    // Set after the file exists, so the umask has no say in the mode that is compared below.
    chmod(target.c_str(), 0640);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kKey, false));
    registry.WriteString("edHost", "linked");
    // Putting a new file at the link's own path would turn the link into a regular file and leave
    // the target as it was.
    EXPECT_TRUE(std::filesystem::is_symlink(store));
    EXPECT_EQ(TextIn(ReadStore(), "edHost"), "linked");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RegistryFile, AMalformedFileIsNeitherReadNorWrittenOver) {
    const std::string broken = kHeader + kKeyLine + "\"edHost\"=\"unterminated\n";
    WriteStore(broken);
    TRegistry registry;
    EXPECT_TRUE(registry.KeyExists(kKey));  // it may hold the key: reading it must say it cannot
    // Opening does not report the damage; the first read or write of a value does.
    EXPECT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(ErrorOf([&] { registry.ReadString("edHost"); }), "Failed to get data for 'edHost'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteString("edHost", "x"); }), "Failed to set data for 'edHost'");
    EXPECT_EQ(ReadStore(), broken);
}

// "v0" to "v9". Built with append: GCC 12 at -O3 warns falsely (-Wrestrict) on "v" + string.
std::string ValueName(int i) { return std::string("v").append(std::to_string(i)); }

// Writes the ten values over and over, numbered by round, until it is killed.
[[noreturn]] void SaveForever(long base) {
    // The child must leave through _exit: returning would carry on with the test in a second
    // process. Codes 2 and 3 mark a key that did not open and a thrown failure; either one makes
    // the parent's WIFSIGNALED check fail.
    try {
        TRegistry registry;
        if (!registry.OpenKey(kKey, true)) _exit(2);
        for (long n = base;; ++n)
            for (int i = 0; i < 10; ++i) registry.WriteString(ValueName(i), std::to_string(n));
    } catch (...) {
        _exit(3);
    }
}

TEST_F(RegistryFile, ASaveKilledAtAnyMomentLeavesTheOldFileOrTheNewOneWhole) {
    // A larger file takes longer to write, so more kills land inside a write.
    std::string other = "[HKEY_CURRENT_USER\\Software\\Other]\n\"Big\"=hex:" +
                        HexList(std::vector<unsigned char>(20000, 0xAB)) + "\n\n";
    std::string values;
    // -1 lies below the numbers of all rounds, so an untouched value is told from a saved one.
    for (int i = 0; i < 10; ++i) values += "\"v" + std::to_string(i) + "\"=\"-1\"\n";
    WriteStore(kHeader + other + kKeyLine + values);
    std::mt19937 random(7);
    for (long round = 1; round <= 40; ++round) {
        const std::string before = ReadStore();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) SaveForever(round * 1000000);
        usleep(static_cast<useconds_t>(random() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can no longer write, so the file read next is final for this
        // round.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself: " << status;
        const std::string after = ReadStore();
        ASSERT_TRUE(registry_file::ParseDocument(after)) << after;
        ASSERT_NE(after.find(other), std::string::npos);
        // Values are written in order, each save whole: this round's numbers never rise along the
        // ten values and differ by at most one; a value not yet written this round is as it was.
        std::vector<long> numbers;
        for (int i = 0; i < 10; ++i) {
            const std::string text = TextIn(after, ValueName(i));
            const long number = std::stol(text);
            // Rounds lie a million apart: in round 3 numbers from 3000000 up are new, while
            // anything lower must equal what stood there before the fork.
            if (number >= round * 1000000) {
                numbers.push_back(number);
            } else {
                ASSERT_EQ(text, TextIn(before, ValueName(i)));
                numbers.push_back(-1);
            }
        }
        // Killed after v3 in a later pass of round 3, v0 to v3 may hold 3000005 and v4 to v9
        // 3000004. Killed in the first pass, the tail holds -1, and the check on the difference is
        // skipped.
        for (size_t i = 1; i < numbers.size(); ++i) ASSERT_LE(numbers[i], numbers[i - 1]) << after;
        const long newest = numbers.front(), oldest = numbers.back();
        if (oldest >= 0) {
            ASSERT_LE(newest - oldest, 1);
        }
    }
}

// Each process saves only its own value, yet both rewrite the shared file. A save built on text
// read before the other's latest save would put back an older number or drop the value, so both
// must end at 59.
TEST_F(RegistryFile, TwoCopiesSavingAtOnceLoseNoneOfEachOthersValues) {
    WriteStore(kHeader + kKeyLine);
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                TRegistry registry;
                // The result needs no check: with no key open the first WriteString throws, and
                // the child exits with 3.
                registry.OpenKey(kKey, true);
                for (int n = 0; n < 60; ++n)
                    registry.WriteString("copy" + std::to_string(copy), std::to_string(n));
                // Leaving here keeps the child from going on with the loop and forking a child of
                // its own.
                _exit(0);
            } catch (...) {
                _exit(3);
            }
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(TextIn(ReadStore(), "copy0"), "59");
    EXPECT_EQ(TextIn(ReadStore(), "copy1"), "59");
}

}  // namespace
