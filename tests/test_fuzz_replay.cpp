// Every input of the fuzz corpora (the seeds and the inputs that once failed) through the fuzz
// targets' checks, so that the regular builds and the sanitizer build keep them passing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "digest_list_check.h"
#include "http_answer_check.h"
#include "input_buffer_check.h"
#include "metalink_check.h"
#include "multipart_ranges_check.h"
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

using Bytes = std::vector<uint8_t>;

// Every input of the target's corpus through its check, which says what went wrong or nothing.
void ReplayCorpus(const std::string& target, const std::function<std::string(const Bytes&)>& check) {
    const auto files = Corpus(target);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) EXPECT_EQ(check(ReadWholeFile(file.string())), "") << file;
}

TEST(FuzzReplay, InputBufferCorpus) {
    ReplayCorpus("input_buffer",
                 [](const Bytes& bytes) { return CheckInputBufferScript(bytes.data(), bytes.size()); });
}

TEST(FuzzReplay, StrToIntCorpus) {
    ReplayCorpus("str_to_int",
                 [](const Bytes& bytes) { return CheckStrToInt(std::string(bytes.begin(), bytes.end())); });
}

#ifdef TESSALY_REGISTRY_FILE
TEST(FuzzReplay, RegistryFileCorpus) {
    ReplayCorpus("registry_file",
                 [](const Bytes& bytes) { return CheckRegistryFileRoundTrip(bytes.data(), bytes.size()); });
}
#endif

TEST(FuzzReplay, ZsyncControlCorpus) {
    ReplayCorpus("zsync_control",
                 [](const Bytes& bytes) { return CheckZsyncControl(bytes.data(), bytes.size()); });
}

TEST(FuzzReplay, DigestListCorpus) {
    ReplayCorpus("digest_list",
                 [](const Bytes& bytes) { return CheckDigestList(bytes.data(), bytes.size()); });
}

TEST(FuzzReplay, HttpAnswerCorpus) {
    ReplayCorpus("http_answer",
                 [](const Bytes& bytes) { return CheckHttpAnswers(bytes.data(), bytes.size()); });
}

TEST(FuzzReplay, MultipartRangesCorpus) {
    ReplayCorpus("multipart_ranges",
                 [](const Bytes& bytes) { return CheckMultipartRanges(bytes.data(), bytes.size()); });
}

TEST(FuzzReplay, MetalinkCorpus) {
    ReplayCorpus("metalink", [](const Bytes& bytes) { return CheckMetalink(bytes.data(), bytes.size()); });
}

// Inputs the fuzzers found failing, kept by name.

TEST(FuzzRegressions, ReadLnWhenThePeerClosedBeforeSendingAnything) {
    // The empty script: a wire of no bytes, closed. Searching the empty buffer for a line feed
    // handed memchr a null pointer.
    EXPECT_EQ(CheckInputBufferScript(nullptr, 0), "");
}

}  // namespace
