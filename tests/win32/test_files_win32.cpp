// The runtime's files over CreateFileW under Wine: the refusals are Windows' own codes and texts,
// with no sharing for the check scan's stream and read/write sharing for the repair's file; paths
// past MAX_PATH by their "\\?\" form.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/byte_file.h"
#include "rtl/io_error.h"
#include "rtl/os_folder.h"
#include "rtl/scope_exit.h"
#include "rtl/streams.h"
#include "rtl/win32/system_path.h"
#include "rtl/win32/wide_text.h"
#include "support/scratch.h"

namespace {

std::string RepairOpenFailure(const std::string& path) {
    TByteFile file;
    file.Assign(path);
    try {
        file.Reset();
    } catch (const EInOutError& failure) {
        return failure.what();
    }
    return "";
}

std::string CheckOpenFailure(const std::string& path) {
    try {
        TFileStream stream(path, fmOpenRead | fmShareExclusive);
    } catch (const EFOpenError& failure) {
        return failure.what();
    }
    return "";
}

TEST(Files, RefusalsCarryWindowsCodes) {
    const std::string dir = ScratchDir();
    const std::string file = WriteScratchFile("local.bin", {1, 2, 3});
    struct Case {
        std::string Path, Repair;
    } cases[] = {
        {dir + "\\missing.bin", "File not found"},
        {dir + "\\no folder\\missing.bin", "Invalid filename"},
        {dir, "File access denied"},
        {"NUL", "File access denied"},  // a device, not a file to patch
        {"", "File not found"},         // never the standard input
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RepairOpenFailure(c.Path), c.Repair) << c.Path;
        EXPECT_EQ(CheckOpenFailure(c.Path), "Cannot open file " + c.Path) << c.Path;
    }
    EXPECT_EQ(RepairOpenFailure(file), "");
}

TEST(Files, ARunningCheckShutsOutEveryOtherOpener) {
    const std::string path = WriteScratchFile("local.bin", std::vector<uint8_t>(100, 7));
    TFileStream running(path, fmOpenRead | fmShareExclusive);
    EXPECT_EQ(CheckOpenFailure(path), "Cannot open file " + path);
    EXPECT_EQ(RepairOpenFailure(path), "I/O error 32");  // the sharing violation
    // Other programs are refused too: the sharing is the system's own.
    const HANDLE other = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(running.Size(), 100);
}

TEST(Files, ARepairSharesReadingAndWritingButNotWithACheck) {
    const std::string path = WriteScratchFile("local.bin", {10, 20, 30, 40});
    TByteFile repair;
    repair.Assign(path);
    repair.Reset();
    EXPECT_EQ(CheckOpenFailure(path), "Cannot open file " + path);
    EXPECT_EQ(RepairOpenFailure(path), "");

    uint8_t byte = 0;
    repair.Seek(2);
    ASSERT_EQ(repair.ReadBlock(&byte, 1), 1);
    EXPECT_EQ(byte, 30);
    const uint8_t patched = 33;
    repair.Seek(2);
    repair.WriteBlock(&patched, 1);
    repair.Seek(4);
    EXPECT_EQ(repair.ReadBlock(&byte, 1), 0) << "nothing beyond the end";
    repair.Close();
    EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{10, 20, 33, 40}));
}

TEST(Files, AReadOnlyFileIsNotPatched) {
    const std::string path = WriteScratchFile("local.bin", {1});
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
        // Wine keeps the attribute as the file's mode, which does not stop the superuser.
        CloseHandle(writer);
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        GTEST_SKIP() << "this system lets a read-only file be written";
    }
    EXPECT_EQ(RepairOpenFailure(path), "File access denied");
    EXPECT_EQ(CheckOpenFailure(path), "");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Files, NamesOutsideTheCodePageOpen) {
    // Created through the wide API, opened through the runtime with its UTF-8 name.
    const std::string named = ScratchDir() + "\\Загрузки образ.bin";
    const HANDLE created =
        CreateFileW(WideFromUtf8(named).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(created, "abc", 3, &written, nullptr);
    CloseHandle(created);
    TFileStream stream(named, fmOpenRead | fmShareExclusive);
    EXPECT_EQ(stream.Size(), 3);
}

TEST(Files, LongPathFormOfFullPaths) {
    const struct {
        std::wstring Full, Form;
    } cases[] = {
        {L"C:\\Downloads\\big.iso", L"\\\\?\\C:\\Downloads\\big.iso"},
        {L"\\\\server\\share\\big.iso", L"\\\\?\\UNC\\server\\share\\big.iso"},
        {L"\\\\?\\C:\\big.iso", L"\\\\?\\C:\\big.iso"},  // already in that form
        {L"\\\\.\\COM1", L"\\\\.\\COM1"},                // a device
        {L"big.iso", L"big.iso"},                        // not a full path
    };
    for (const auto& c : cases) EXPECT_EQ(LongPathForm(c.Full), c.Form) << Utf8FromWide(c.Full);
}

TEST(Files, PathsPastMaxPathGoToTheSystemInTheirLongForm) {
    const std::string dir = ScratchDir();
    // Short: as given, so the system treats it as it always did.
    EXPECT_EQ(SystemPath(dir + "\\local.bin"), WideFromUtf8(dir + "\\local.bin"));
    EXPECT_EQ(SystemPath(""), L"");
    // Long, with forward slashes and a ".." in it: the full path, resolved, in its long form.
    const std::string name(200, 'n');
    const std::string longPath = dir + "/" + name + "/../" + name + "/" + name + ".bin";
    const std::string resolved = dir + "\\" + name + "\\" + name + ".bin";
    ASSERT_GE(resolved.size(), static_cast<size_t>(MAX_PATH));
    std::wstring fullDir(MAX_PATH * 4, L'\0');
    fullDir.resize(GetFullPathNameW(WideFromUtf8(dir).c_str(), static_cast<DWORD>(fullDir.size()),
                                    fullDir.data(), nullptr));
    EXPECT_EQ(SystemPath(longPath), LongPathForm(fullDir + WideFromUtf8(resolved.substr(dir.size()))));
    EXPECT_TRUE(SystemPath(longPath).starts_with(L"\\\\?\\"));
}

TEST(Files, AFileDeeperThanMaxPathOpensByItsName) {
    // Folders whose full path is over 300 characters, made through the long form, then the file
    // opened by its ordinary name through the runtime, for the check and for the repair.
    std::string path = ScratchDir();
    std::vector<std::string> folders;
    const std::string file = path + "\\" + std::string(80, 'a') + "\\" + std::string(80, 'b') + "\\" +
                             std::string(80, 'c') + "\\" + std::string(80, 'd') + "\\local.bin";
    // The scratch folder's clean-up before the next run cannot reach that deep: the tree goes
    // however the test ends.
    const ScopeExit removeTree([&] {
        DeleteFileW(SystemPath(file).c_str());
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            RemoveDirectoryW(SystemPath(*folder).c_str());
    });
    // The folders and the file are made through the folder calls, which take long paths too.
    for (int i = 0; i < 4; ++i) {
        path += "\\" + std::string(80, static_cast<char>('a' + i));
        ASSERT_EQ(os::MakeFolder(path), 0) << path.size();
        folders.push_back(path);
    }
    path += "\\local.bin";
    ASSERT_EQ(path, file);
    ASSERT_GT(path.size(), 300u);
    ASSERT_EQ(os::CreateNewFile(path), 0);
    bool exists = false;
    ASSERT_EQ(os::EntryExists(path, exists), 0);
    EXPECT_TRUE(exists);
    const HANDLE opened =
        CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(opened, "abcd", 4, &written, nullptr);
    CloseHandle(opened);
    {
        TFileStream stream(path, fmOpenRead | fmShareExclusive);
        EXPECT_EQ(stream.Size(), 4);
    }
    EXPECT_EQ(RepairOpenFailure(path), "");
}

}  // namespace
