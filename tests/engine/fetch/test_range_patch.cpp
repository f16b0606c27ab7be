// The one runner of the job's comparisons against nginx and the fault server: every byte that
// differs written from the answer that compared it (fetched once, in offset order, however many
// connections hold pieces meanwhile), a comparison spread over every connection, a comparison that
// writes nothing, and progress while one answer is still arriving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fetch/job_connections.h"
#include "engine/fetch/range_patch.h"
#include "engine/local/local_file.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

JobSettings Settings(int port, const std::string& target, int jobs) {
    JobSettings settings;
    settings.Address = ParseUrl("http://127.0.0.1:" + std::to_string(port) + target);
    settings.Jobs = jobs;
    return settings;
}

struct Said {
    ByteRange Stretch;
    int64_t Differing = 0;
};

struct Patched {
    std::vector<Said> stretches;
    std::vector<int64_t> progress;
    int64_t fetched = 0;
    std::vector<int64_t> requests;  // by connection
};

Patched Patch(const JobSettings& settings, const std::string& path, const std::vector<ByteRange>& ranges,
              Patching patching) {
    Patched patched;
    const JobEvents events;
    JobConnections job(settings, events);
    LocalFile local(path, LocalFile::Access::ReadWrite);
    PatchRanges(
        job, local, ranges, patching,
        [&](const ByteRange& stretch, int64_t differing) {
            patched.stretches.push_back({stretch, differing});
        },
        [&](int64_t done, int64_t) { patched.progress.push_back(done); });
    local.Close();
    patched.fetched = job.BytesFetched();
    for (int i = 0; i < job.Count(); ++i) patched.requests.push_back(job.Client(i).Requests());
    return patched;
}

TEST(PatchRanges, WritesEveryDifferingByteFromTheAnswerThatComparedItOnceAndInOrder) {
    const Peers& peers = Peers::Get();
    // The sparse copy's first bytes are zeros; every byte of the local file differs. With three
    // connections each request holds three pieces, more than a request may hold before its turn.
    constexpr int64_t kLength = 40 << 20;
    const std::string path = WriteScratchFile("all-differ.bin", std::vector<uint8_t>(kLength, 0xA5));
    // One request for the whole range on one connection; on three, a third of it each, in spans of
    // whole pieces (12 MiB, so four requests).
    for (const auto& [jobs, requests] : {std::pair{1, 1}, std::pair{3, 4}}) {
        SCOPED_TRACE(jobs);
        const std::string copy = WriteScratchFile("all-differ-" + std::to_string(jobs) + ".bin",
                                                  std::vector<uint8_t>(kLength, 0xA5));
        const Patched patched = Patch(Settings(peers.NginxPort, "/files/sparse5g.bin", jobs), copy,
                                      {{0, kLength - 1}}, Patching::Write);
        EXPECT_EQ(ReadWholeFile(copy), std::vector<uint8_t>(kLength, 0));
        EXPECT_EQ(patched.fetched, kLength);
        int64_t asked = 0;
        for (const int64_t count : patched.requests) asked += count;
        EXPECT_EQ(asked, requests);
        ASSERT_EQ(patched.stretches.size(), 1u);
        EXPECT_EQ(patched.stretches[0].Stretch, (ByteRange{0, kLength - 1}));
        EXPECT_EQ(patched.stretches[0].Differing, kLength);
    }
    // Comparing only, the same is found and nothing is written.
    const Patched compared = Patch(Settings(peers.NginxPort, "/files/sparse5g.bin", 3), path,
                                   {{0, kLength - 1}}, Patching::CompareOnly);
    ASSERT_EQ(compared.stretches.size(), 1u);
    EXPECT_EQ(compared.stretches[0].Differing, kLength);
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>(kLength, 0xA5));
}

TEST(PatchRanges, SpreadsARangeOverEveryConnectionAndSaysTheStretchesInOrder) {
    const Peers& peers = Peers::Get();
    // Six MiB, less than a piece for each of four connections: a quarter a request.
    constexpr int64_t kLength = 6 << 20;
    std::vector<uint8_t> local(kLength, 0);
    const int64_t damaged[] = {10, (3 << 20) + 5, kLength - 1};
    for (const int64_t at : damaged) local[static_cast<size_t>(at)] = 1;
    const std::string path = WriteScratchFile("spread.bin", local);
    const Patched patched =
        Patch(Settings(peers.NginxPort, "/files/sparse5g.bin", 4), path, {{0, kLength - 1}}, Patching::Write);
    EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>(kLength, 0));
    // Four requests for the connections to share (which takes which is the scheduler's).
    int64_t asked = 0;
    for (const int64_t count : patched.requests) asked += count;
    EXPECT_EQ(asked, 4);
    ASSERT_EQ(patched.stretches.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(patched.stretches[i].Stretch, (ByteRange{damaged[i], damaged[i]}));
}

TEST(PatchRanges, SaysHowFarItCameWhileOneAnswerArrivesOnTheCallingThread) {
    const Peers& peers = Peers::Get();
    // One connection, so the calling thread fetches itself; the answer comes a byte every 10 ms.
    std::vector<uint8_t> local = Peers::Sample();
    local.resize(1000);
    const std::string path = WriteScratchFile("trickled.bin", local);
    const Patched patched =
        Patch(Settings(peers.FaultPort, "/trickle/10/files/sample.bin", 1), path, {{0, 39}}, Patching::Write);
    int64_t between = 0;
    for (const int64_t done : patched.progress) between += done > 0 && done < 40 ? 1 : 0;
    EXPECT_GE(between, 2) << "the progress stood still while the bytes came";
}

}  // namespace
