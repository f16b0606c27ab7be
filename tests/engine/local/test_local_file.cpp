// The local file's size set through the OS layer: cut, grown with zeros, and a failure as the
// fault seam makes it, with the Windows code's words.
#include <gtest/gtest.h>

#include <vector>

#include "engine/local/local_file.h"
#include "rtl/error_words.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/scratch.h"

using namespace engine;

namespace {

TEST(LocalFile, CutsAndGrowsTheFile) {
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::string path = WriteScratchFile("local.bin", bytes);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    file.SetSize(4000);
    EXPECT_EQ(file.Size(), 4000);
    file.SetSize(5000);
    EXPECT_EQ(file.Size(), 5000);
    file.Close();
    std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 4000);
    expected.resize(5000, 0);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(LocalFile, SaysWhenItsSizeCannotBeSet) {
    const std::string path = WriteScratchFile("local.bin", std::vector<uint8_t>(100, 1));
    LocalFile file(path, LocalFile::Access::ReadWrite);
    os::FailCall(os::Call::FileSetSize, 1, os::kErrorDiskFull);
    try {
        file.SetSize(50);
        FAIL() << "the size was set";
    } catch (const ELocalFileError& failure) {
        EXPECT_EQ(failure.Message(), "cannot make the local file " + path +
                                         " 50 bytes long: " + os::ErrorWords(os::kErrorDiskFull));
    }
    EXPECT_TRUE(os::FaultMet(os::Call::FileSetSize));
    EXPECT_EQ(file.Size(), 100);
    // A file opened for reading only cannot be cut.
    LocalFile reading(path, LocalFile::Access::Read);
    EXPECT_THROW(reading.SetSize(10), ELocalFileError);
    EXPECT_EQ(reading.Size(), 100);
}

}  // namespace
