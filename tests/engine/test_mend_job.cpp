// The mend against nginx when the local file cannot be written: it stops, says what it wrote, and
// every byte is either as it was or as the server has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mend_job.h"
#include "rtl/error_words.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

TEST(MendJob, AWriteThatFailsStopsTheMendAndSaysWhatWasWritten) {
    const Peers& peers = Peers::Get();
    const std::vector<uint8_t>& sample = Peers::Sample();
    // Damage under three of the sampling's probes in a row (nothing is published beside
    // /files/sample.bin): one stretch, fetched as one range, three runs written one by one.
    const int64_t damaged[] = {100, (1 << 20) + 100, (2 << 20) + 100};
    std::vector<uint8_t> local = sample;
    for (const int64_t first : damaged)
        for (int64_t i = first; i < first + 10; ++i) local[static_cast<size_t>(i)] ^= 0xFF;
    const std::string path = WriteScratchFile("local.bin", local);
    JobSettings settings;
    settings.Address = ParseUrl("http://127.0.0.1:" + std::to_string(peers.NginxPort) + "/files/sample.bin");
    std::vector<MendStretch> said;
    MendEvents events;
    events.Stretch = [&](const MendStretch& stretch) { said.push_back(stretch); };
    // Each stretch is one run, written at once: the second write stops after 3 bytes.
    os::FailCall(os::Call::FileWrite, 2, os::kErrorDiskFull, 3);
    try {
        RunMend(settings, path, MendOptions{}, events);
        FAIL() << "the mend was made";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(),
                  "cannot write the local file " + path + " at byte " + std::to_string(damaged[1] + 3) +
                      ": " + os::ErrorWords(os::kErrorDiskFull) + "; the differing bytes before byte " +
                      std::to_string(damaged[1] + 3) + " were written, the others were not");
    }
    os::ClearFaults();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].What, MendStretch::Action::Repaired);
    EXPECT_EQ(said[0].Range, (ByteRange{damaged[0], damaged[0] + 9}));
    EXPECT_EQ(said[0].Differing, 10);
    std::vector<uint8_t> expected = local;
    std::copy(sample.begin() + damaged[0], sample.begin() + damaged[0] + 10, expected.begin() + damaged[0]);
    std::copy(sample.begin() + damaged[1], sample.begin() + damaged[1] + 3, expected.begin() + damaged[1]);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(MendJob, ATailCutShortByAFullDiskIsSaidAsFarAsItWasWritten) {
    const Peers& peers = Peers::Get();
    const std::vector<uint8_t>& sample = Peers::Sample();
    constexpr int64_t kHeld = 1 << 20;
    const std::vector<uint8_t> local(sample.begin(), sample.begin() + kHeld);
    const std::string path = WriteScratchFile("tail.bin", local);
    JobSettings settings;
    settings.Address = ParseUrl("http://127.0.0.1:" + std::to_string(peers.NginxPort) + "/files/sample.bin");
    std::vector<MendStretch> said;
    MendEvents events;
    events.Stretch = [&](const MendStretch& stretch) { said.push_back(stretch); };
    // The tail comes in pieces of a MiB, written one by one: the second write stops after 1000 bytes.
    os::FailCall(os::Call::FileWrite, 2, os::kErrorDiskFull, 1000);
    EXPECT_THROW(RunMend(settings, path, MendOptions{}, events), Exception);
    os::ClearFaults();
    const int64_t end = kHeld + (1 << 20) + 1000;
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].What, MendStretch::Action::Appended);
    EXPECT_EQ(said[0].Range, (ByteRange{kHeld, end - 1}));
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>(sample.begin(), sample.begin() + end));
}

}  // namespace
