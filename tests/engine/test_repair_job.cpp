// The repair against nginx and the fault server: the differing bytes of the range counted and
// written, nothing beyond it, and the local file unchanged whenever the exact answer did not
// arrive whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/repair_job.h"
#include "rtl/error_words.h"
#include "rtl/exception.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Each test damages a scratch copy of the sample the peers serve, runs the repair over one range
// of it, and compares the result and the whole file with what the damage predicts. Local builds a
// loopback address for a peer's port and Settings parses it into the job's settings. Because the
// entire file is read back, a stray write outside the range shows up as well as a missed one. The
// failing cases compare the exception's full message, so rewording one breaks a test.
std::string Local(int port, const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

JobSettings Settings(const std::string& address) {
    JobSettings settings;
    settings.Address = ParseUrl(address);
    return settings;
}

// The range starts at 1000 and holds 100000 bytes, so its last byte is 1000 + 100000 - 1 = 100999.
TEST(RepairJob, WritesTheDifferingBytesOfTheRangeAndCountsThem) {
    const Peers& peers = Peers::Get();
    const auto& sample = Peers::Sample();
    std::vector<uint8_t> local = sample;
    // Offsets 999 and 200000 lie outside the range, 999 just before its first byte; the other four
    // lie inside, hence a count of 4. XOR with 0xFF changes a byte whatever its value.
    for (const size_t at : {999u, 1000u, 5000u, 70000u, 70001u, 200000u}) local[at] ^= 0xFF;
    const std::string path = WriteScratchFile("local.bin", local);
    std::vector<int64_t> progress;
    JobEvents events;
    // The total is the length of the range, not the size of the file.
    events.Progress = [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, 100000);
        progress.push_back(done);
    };
    const RepairResult result =
        RunRepair(Settings(Local(peers.NginxPort, "/files/sample.bin")), path, 1000, 100000, events);
    EXPECT_EQ(result.First, 1000);
    EXPECT_EQ(result.Last, 100999);
    EXPECT_EQ(result.Differing, 4);
    EXPECT_EQ(result.BytesFetched, 100000);
    EXPECT_EQ(progress.back(), 100000);
    // Bytes outside the range stay as they were, damage included.
    std::vector<uint8_t> expected = sample;
    expected[999] ^= 0xFF;
    expected[200000] ^= 0xFF;
    EXPECT_EQ(ReadWholeFile(path), expected);
    EXPECT_EQ(
        RunRepair(Settings(Local(peers.NginxPort, "/files/sample.bin")), path, 1000, 100000, {}).Differing,
        0);
}

TEST(RepairJob, LeavesTheLocalFileUnchangedWithoutTheWholeExactAnswer) {
    const Peers& peers = Peers::Get();
    // Zeros at the sample's full size make any nonzero sample byte written by mistake visible.
    std::vector<uint8_t> local(Peers::Sample().size(), 0);
    const std::string path = WriteScratchFile("local.bin", local);
    struct Row {
        std::string address;
        int64_t start;
        int64_t length;
        std::string message;
    };
    // The wrong range, 1-4096, is as long as the one asked for, so a length check alone would
    // accept it. The last row ends at (size - 10) + 11 - 1 = size, one past the last valid offset.
    const Row rows[] = {
        {Local(peers.HttpPort, "/files/sample.bin"), 0, 4096,
         "the server does not serve byte ranges: it answered \"HTTP/1.0 200 OK\" with the whole file to a "
         "request "
         "for bytes 0-4095"},
        {Local(peers.FaultPort, "/close-mid-body/3000/x"), 0, 4096,
         "127.0.0.1:" + std::to_string(peers.FaultPort) +
             " closed the connection after 3000 of 4096 bytes of its answer"},
        {Local(peers.FaultPort, "/wrong-range/x"), 0, 4096,
         "the server sent \"Content-Range: bytes 1-4096/" + std::to_string(peers.SampleSize) +
             "\" instead of bytes 0-4095"},
        {Local(peers.NginxPort, "/files/sample.bin"), peers.SampleSize - 10, 11,
         "the range " + std::to_string(peers.SampleSize - 10) + "-" + std::to_string(peers.SampleSize) +
             " ends past the end of the local file (" + std::to_string(peers.SampleSize) +
             " bytes); the local file is unchanged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        try {
            RunRepair(Settings(row.address), path, row.start, row.length, {});
            FAIL() << "the repair was made";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.Message(), row.message);
        }
        // Checked after every row because the rows share one file.
        EXPECT_EQ(ReadWholeFile(path), local);
    }
}

TEST(RepairJob, SaysWhichBytesWereWrittenWhenAWriteFails) {
    const Peers& peers = Peers::Get();
    std::vector<uint8_t> local = Peers::Sample();
    for (size_t at = 5000; at < 5100; ++at) local[at] ^= 0x0F;
    const std::string path = WriteScratchFile("local.bin", local);
    // Armed once the scratch file exists, so the repair's first write meets the fault. That write
    // starts at the first differing byte, 5000, not at the range's start, 4096; 30 bytes land and
    // the failure is reported at 5030.
    os::FailCall(os::Call::FileWrite, 1, os::kErrorDiskFull, 30);
    try {
        RunRepair(Settings(Local(peers.NginxPort, "/files/sample.bin")), path, 4096, 4096, {});
        FAIL() << "the write did not fail";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(), "cannot write the local file " + path +
                                         " at byte 5030: " + os::ErrorWords(os::kErrorDiskFull) +
                                         "; the differing bytes before byte 5030 were "
                                         "written, the others were not");
    }
    os::ClearFaults();
    // Starts from the damaged copy: 5000 to 5029 are mended, while 5030 to 5099 keep their damage.
    std::vector<uint8_t> expected = local;
    std::copy(Peers::Sample().begin() + 5000, Peers::Sample().begin() + 5030, expected.begin() + 5000);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

}  // namespace
