// Scratch folders and files for tests.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/peers.h"

// Gives each test a folder named Suite.Test below TESSALY_SCRATCH, or below the system's temporary
// folder when that is unset. ScratchDir deletes and recreates the folder on each call, so files
// written there earlier are lost. WriteScratchFile therefore calls it once per test and remembers
// the result, which lets one test keep several files side by side.
std::string ScratchDir() {
    const char* root = std::getenv("TESSALY_SCRATCH");
    std::filesystem::path base = root != nullptr ? std::filesystem::path(HostPath(root))
                                                 : std::filesystem::temp_directory_path() / "tessaly-tests";
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr) base /= std::string(test->test_suite_name()) + "." + test->name();
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base.string();
}

std::string WriteScratchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    static std::string dir;
    static std::string dirTest;
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string current =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
    // The empty check covers a first call outside any test, where both names are empty and would
    // match.
    if (dir.empty() || dirTest != current) {
        dir = ScratchDir();
        dirTest = current;
    }
    const std::string path = (std::filesystem::path(dir) / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    // In one read: going character by character is slow under the sanitizers.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!in) return {};
    // Opening at the end makes tellg the file's size.
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read drops the unread tail instead of leaving zeros in it.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}
