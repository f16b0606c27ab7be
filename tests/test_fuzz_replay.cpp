// Every input of the fuzz corpora (the seeds and the inputs that once failed) through the fuzz
// targets' checks, so that the regular builds and the sanitizer build keep them passing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest_list_check.h"
#include "input_buffer_check.h"
#ifdef TESSALY_REGISTRY_FILE
#include "registry_file_check.h"
#endif
#include "str_to_int_check.h"
#include "support/peers.h"
#include "support/scratch.h"
#include "zsync_control_check.h"

namespace {

std::vector<std::filesystem::path> Corpus(const std::string& target) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(HostPath(TESSALY_FUZZ_DIR "/" + target)))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

TEST(FuzzReplay, InputBufferCorpus) {
    const auto files = Corpus("input_buffer");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        EXPECT_EQ(CheckInputBufferScript(bytes.data(), bytes.size()), "") << file;
    }
}

TEST(FuzzReplay, StrToIntCorpus) {
    const auto files = Corpus("str_to_int");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        EXPECT_EQ(CheckStrToInt(std::string(bytes.begin(), bytes.end())), "") << file;
    }
}

#ifdef TESSALY_REGISTRY_FILE
TEST(FuzzReplay, RegistryFileCorpus) {
    const auto files = Corpus("registry_file");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        EXPECT_EQ(CheckRegistryFileRoundTrip(bytes.data(), bytes.size()), "") << file;
    }
}
#endif

TEST(FuzzReplay, ZsyncControlCorpus) {
    const auto files = Corpus("zsync_control");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        EXPECT_EQ(CheckZsyncControl(bytes.data(), bytes.size()), "") << file;
    }
}

TEST(FuzzReplay, DigestListCorpus) {
    const auto files = Corpus("digest_list");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::vector<uint8_t> bytes = ReadWholeFile(file.string());
        EXPECT_EQ(CheckDigestList(bytes.data(), bytes.size()), "") << file;
    }
}

// Inputs the fuzzers found failing, kept by name.

TEST(FuzzRegressions, ReadLnWhenThePeerClosedBeforeSendingAnything) {
    // The empty script: a wire of no bytes, closed. Searching the empty buffer for a line feed
    // handed memchr a null pointer.
    EXPECT_EQ(CheckInputBufferScript(nullptr, 0), "");
}

}  // namespace
