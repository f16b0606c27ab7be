// The differential patch: what it counts and keeps while a range arrives in pieces, that it writes
// only the differing bytes and only once the range is whole, where a short local file stops it,
// and what it holds in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/local/diff_patch.h"
#include "rtl/error_words.h"
#include "rtl/io_error.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Feeds a server's bytes for one range to a DiffCollector, which compares them with the open local
// file, and then has Apply write the differing runs back. Seeded random bytes make the local
// files, so a failure repeats, and the server's side is a changed copy, a second seed or zeros.
// Two slow, simple scans of both buffers give the expected runs. The order is fixed: feed the
// whole range, query the counts, Apply, close the file, then read it back. Two tests plant OS
// faults to stop a read or a write partway.
std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The last piece is cut to what is left: 560000 bytes in pieces of 4096 make 136 full pieces and
// one of 2944. The piece must not be zero, or the loop would never advance.
void FeedInPieces(DiffCollector& diff, const uint8_t* data, size_t count, size_t piece) {
    for (size_t done = 0; done < count; done += piece) diff.Feed(data + done, std::min(piece, count - done));
}

// The runs of differing bytes, counted the plain way: a differing byte more than the gap's
// length after the last one starts a run.
int64_t RunsOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from, size_t count) {
    int64_t runs = 0;
    int64_t last = -1;  // the last differing byte
    for (size_t i = from; i < from + count; ++i) {
        if (a[i] == b[i]) continue;
        // The distance is one more than the equal bytes between, hence the + 1. With a gap of 16,
        // differing bytes at 10 and 27 are 17 apart and share a run, while 10 and 28 make two.
        if (last < 0 || static_cast<int64_t>(i) - last > static_cast<int64_t>(DiffCollector::kGap) + 1)
            ++runs;
        last = static_cast<int64_t>(i);
    }
    return runs;
}

struct PlainRun {
    int64_t Offset, Length, Differing;
    bool operator==(const PlainRun&) const = default;
};

// The same runs with where each starts and ends (at a differing byte) and its differing bytes.
std::vector<PlainRun> PlainRuns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from,
                                size_t count) {
    std::vector<PlainRun> runs;
    for (size_t i = from; i < from + count; ++i) {
        if (a[i] == b[i]) continue;
        const int64_t at = static_cast<int64_t>(i);
        // Offset + Length is the first byte after the run, so the difference is the number of
        // equal bytes passed since. With a gap of 16 and a run holding only byte 10, byte 27 gives
        // 27 - 11 = 16 and joins it.
        if (runs.empty() ||
            at - (runs.back().Offset + runs.back().Length) > static_cast<int64_t>(DiffCollector::kGap))
            runs.push_back({at, 0, 0});
        // The length is stretched to end at this byte, which takes in the equal bytes before it;
        // Differing counts only the differing ones. Bytes 10 and 27 in one run give a length of 18
        // and a count of 2.
        runs.back().Length = at + 1 - runs.back().Offset;
        ++runs.back().Differing;
    }
    return runs;
}

// Each kind of damage is tried with four piece sizes, and the counts, the runs and the written
// file must come out the same for all of them. The range is bytes 1000 to 560999 of a file of
// 600000, so there are local bytes on both sides that must stay untouched.
TEST(DiffPatch, CountsKeepsAndWritesTheDifferingRunsHoweverTheBytesArrive) {
    constexpr size_t kSize = 600000;
    constexpr size_t kFirst = 1000;
    constexpr size_t kLength = 560000;
    const std::vector<uint8_t> local = RandomBytes(kSize, 1);
    struct Row {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;  // makes the server's bytes from the local ones
    };
    const Row rows[] = {
        {"none", [](std::vector<uint8_t>&) {}},
        {"the first byte", [](std::vector<uint8_t>& b) { b[kFirst] ^= 1; }},
        {"the last byte", [](std::vector<uint8_t>& b) { b[kFirst + kLength - 1] ^= 0x80; }},
        {"bytes just outside",
         [](std::vector<uint8_t>& b) {
             // Bytes 999 and 561000 are the nearest neighbours of the range. They differ in the
             // server's copy but are never fed, so the counts must be zero and the file must keep
             // its own bytes there.
             b[kFirst - 1] ^= 1;
             b[kFirst + kLength] ^= 1;
         }},
        {"every byte",
         [](std::vector<uint8_t>& b) {
             for (size_t i = kFirst; i < kFirst + kLength; ++i) b[i] ^= 0xFF;
         }},
        {"every other byte",
         [](std::vector<uint8_t>& b) {
             // Single equal bytes never exceed the gap, so this is one run with 280000 differing
             // bytes. It ends at 560998, its last differing byte, and is 559999 long, yet the
             // progress must still reach 560000.
             for (size_t i = kFirst; i < kFirst + kLength; i += 2) b[i] ^= 0x55;
         }},
        {"a run across the local file's read blocks",
         [](std::vector<uint8_t>& b) {
             for (size_t i = kFirst + LocalCompare::kBlock - 100; i < kFirst + LocalCompare::kBlock + 100;
                  ++i)
                 b[i] ^= 3;
         }},
        {"a stretch of random bytes",
         [](std::vector<uint8_t>& b) {
             // Independent random bytes match the local ones about once in 256, so the expected
             // counts come from comparing the buffers, not from the 70000 bytes copied.
             const std::vector<uint8_t> noise = RandomBytes(70000, 7);
             std::copy(noise.begin(), noise.end(), b.begin() + 300000);
         }},
    };
    const std::string path = WriteScratchFile("local.bin", local);
    for (const Row& row : rows) {
        for (const size_t piece : {size_t{7}, size_t{4096}, size_t{300000}, kLength}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            std::vector<uint8_t> server = local;
            row.damage(server);
            {
                // The pass before has patched the file, so the local bytes are put back first. The
                // block closes the stream, which flushes it before the file is opened again for
                // comparing.
                std::ofstream reset(path, std::ios::binary | std::ios::trunc);
                reset.write(reinterpret_cast<const char*>(local.data()), static_cast<std::streamsize>(kSize));
            }
            LocalFile file(path, LocalFile::Access::ReadWrite);
            DiffCollector diff(file, kFirst, kLength);
            FeedInPieces(diff, server.data() + kFirst, kLength, piece);
            int64_t differing = 0;
            for (size_t i = kFirst; i < kFirst + kLength; ++i) differing += local[i] != server[i] ? 1 : 0;
            EXPECT_EQ(diff.Differing(), differing);
            EXPECT_EQ(diff.Runs(), RunsOf(local, server, kFirst, kLength));
            std::vector<PlainRun> runs;
            diff.ForEachDifferingRun([&](int64_t offset, int64_t length, int64_t count) {
                runs.push_back({offset, length, count});
            });
            EXPECT_EQ(runs, PlainRuns(local, server, kFirst, kLength));
            EXPECT_FALSE(diff.Stopped());
            int64_t before = 0;
            // The cut at 401000 lies inside the range and beyond the random stretch, so
            // DifferingBefore has to count part of the long runs and all of the shorter damage in
            // front of it.
            for (size_t i = kFirst; i < kFirst + 400000; ++i) before += local[i] != server[i] ? 1 : 0;
            EXPECT_EQ(diff.DifferingBefore(kFirst + 400000), before);
            // Samples 21 pairs of neighbours, the last at 560940 and 560941, so both bytes stay
            // inside the range. A pair holds an even and an odd position, which in the alternating
            // row means one differing byte and one equal byte.
            for (size_t at = kFirst; at < kFirst + kLength; at += 27997)
                for (const size_t near : {at, at + 1}) {
                    EXPECT_EQ(diff.Differs(near), local[near] != server[near]) << near;
                    size_t next = near;
                    while (next < kFirst + kLength && local[next] == server[next]) ++next;
                    // The search includes the position asked for, so a differing byte finds
                    // itself. When no differing byte follows before the range's end, the answer is
                    // -1.
                    EXPECT_EQ(diff.NextDiffering(static_cast<int64_t>(near)),
                              next < kFirst + kLength ? static_cast<int64_t>(next) : -1)
                        << near;
                }
            int64_t lastProgress = -1;
            int64_t progressBeforeEnd = 0;  // reports of writes short of the range's end
            // Progress is counted from the range's start, not the file's, and must not go
            // backwards. It ends at the full length even when nothing differs and nothing needs
            // writing.
            diff.Apply(file, [&](int64_t done) {
                EXPECT_GE(done, lastProgress);
                lastProgress = done;
                progressBeforeEnd += done < static_cast<int64_t>(kLength) ? 1 : 0;
            });
            EXPECT_EQ(lastProgress, static_cast<int64_t>(kLength));
            // A long run is reported as its pieces are written, not only once it is whole.
            if (diff.Differing() > 100000) {
                EXPECT_GT(progressBeforeEnd, 3);
            }
            file.Close();
            // The range is the server's now; the bytes around it are as they were.
            std::vector<uint8_t> expected = local;
            std::copy(server.begin() + kFirst, server.begin() + kFirst + kLength, expected.begin() + kFirst);
            ASSERT_EQ(ReadWholeFile(path), expected);
        }
    }
}

TEST(DiffPatch, WritesNoByteThatDidNotDifferButTheFewBetweenDifferingOnes) {
    const std::vector<uint8_t> local = RandomBytes(100000, 2);
    std::vector<uint8_t> server = local;
    server[10] ^= 1;
    server[10 + DiffCollector::kGap + 1] ^= 1;  // as many equal bytes before it as a gap holds
    server[50000] ^= 1;
    server[50002] ^= 1;
    server[50002 + DiffCollector::kGap + 2] ^= 1;  // one equal byte more than a gap holds before it
    const std::string path = WriteScratchFile("local.bin", local);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector diff(file, 0, 100000);
    diff.Feed(server.data(), server.size());
    EXPECT_EQ(diff.Differing(), 5);
    // The first two differing bytes have a full gap between them and join; 50000 and 50002 join
    // over one equal byte; the last has 17 equal bytes before it and stands alone.
    EXPECT_EQ(diff.Runs(), 3);
    EXPECT_TRUE(diff.Differs(50002));
    EXPECT_FALSE(diff.Differs(50001));
    // The position itself is left out: before 50001 come 10, 27 and 50000, and 50002 is counted
    // only from 50003 on.
    EXPECT_EQ(diff.DifferingBefore(50001), 3);
    EXPECT_EQ(diff.DifferingBefore(50003), 4);
    // Another program changes bytes the patch found equal, between and beside the differing ones.
    {
        // Opened without truncation, so only the bytes put here change. Bytes 11, 26 and 50001 lie
        // inside runs and will be overwritten by Apply; 0, 28, 50003 and 99999 lie outside and
        // must keep the new value. The stream closes before Apply starts.
        std::fstream other(path, std::ios::binary | std::ios::in | std::ios::out);
        for (const std::streamoff at : {0, 11, 26, 28, 50001, 50003, 99999}) {
            other.seekp(at);
            other.put('\x5A');
        }
    }
    diff.Apply(file, {});
    file.Close();
    const std::vector<uint8_t> after = ReadWholeFile(path);
    for (const size_t at : {0u, 28u, 50003u, 99999u}) EXPECT_EQ(after[at], 0x5A) << at;
    // The equal byte between two differing ones is written with them, as the server has it.
    for (const size_t at : {size_t{10}, size_t{11}, size_t{26}, size_t{27}, size_t{50000}, size_t{50001},
                            size_t{50002}, 50002 + DiffCollector::kGap + 2})
        EXPECT_EQ(after[at], server[at]) << at;
}

TEST(DiffPatch, WritesNothingUntilTheWholeRangeHasArrived) {
    const std::vector<uint8_t> local = RandomBytes(10000, 3);
    std::vector<uint8_t> server(local.size(), 0);
    const std::string path = WriteScratchFile("local.bin", local);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector diff(file, 0, 10000);
    // One byte short of the range. The server's bytes are zeros against random local ones, so
    // nearly all differ and an early write would show in the file.
    diff.Feed(server.data(), 9999);
    EXPECT_FALSE(diff.Complete());
    EXPECT_THROW(diff.Apply(file, {}), Exception);
    EXPECT_THROW(diff.Feed(server.data(), 2), Exception);  // more than the range holds
    file.Close();
    EXPECT_EQ(ReadWholeFile(path), local);
}

TEST(DiffPatch, StopsWhereTheLocalFileEndsAndWritesOnlyBeforeIt) {
    const std::vector<uint8_t> local = RandomBytes(5000, 4);
    std::vector<uint8_t> server = RandomBytes(6000, 5);
    const std::string path = WriteScratchFile("local.bin", local);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector diff(file, 4000, 2000);
    // The file ends at 5000, one byte into the fourth piece, which covers 4999 to 5331. The
    // remaining pieces are still fed after the stop and must be accepted, since Apply needs the
    // whole range to have arrived.
    FeedInPieces(diff, server.data() + 4000, 2000, 333);
    ASSERT_TRUE(diff.Stopped());
    EXPECT_EQ(diff.Stopped()->Offset, 5000);
    EXPECT_EQ(diff.Stopped()->IoCode, kIoReadBeyondEnd);
    EXPECT_EQ(LocalFileStopped(file, *diff.Stopped(), "during the check").Message(),
              "the local file " + path + " ended at byte 5000 during the check");
    int64_t differing = 0;
    for (size_t i = 4000; i < 5000; ++i) differing += local[i] != server[i] ? 1 : 0;
    EXPECT_EQ(diff.Differing(), differing);
    int64_t lastProgress = 0;
    diff.Apply(file, [&](int64_t done) { lastProgress = done; });
    // Only 4000 to 4999 could be compared, so the progress ends at 1000 rather than 2000, and the
    // file does not grow.
    EXPECT_EQ(lastProgress, 1000);
    file.Close();
    std::vector<uint8_t> expected = local;
    std::copy(server.begin() + 4000, server.begin() + 5000, expected.begin() + 4000);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(DiffPatch, HoldsTheDifferingBytesAndLittleElse) {
    constexpr int64_t kLength = 64 << 20;
    const std::string path = WriteScratchFile("sparse.bin", {});
    std::filesystem::resize_file(path, kLength);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector few(file, 0, kLength);
    std::vector<uint8_t> piece(1 << 20, 0);
    for (int64_t at = 0; at < kLength; at += static_cast<int64_t>(piece.size())) {
        std::fill(piece.begin(), piece.end(), 0);
        // Hits the pieces at 0, 16, 32 and 48 MiB with 1024 bytes each, 4096 in all. The piece is
        // zeroed on each pass so that these bytes do not carry over into the next one.
        if (at % (16 << 20) == 0) std::fill(piece.begin() + 5000, piece.begin() + 6024, 0xEE);
        few.Feed(piece.data(), piece.size());
    }
    EXPECT_EQ(few.Differing(), 4096);
    EXPECT_LE(few.HeldBytes(), 32 * 1024);

    constexpr int64_t kAll = 16 << 20;
    DiffCollector all(file, 0, kAll);
    std::fill(piece.begin(), piece.end(), 0xEE);
    for (int64_t at = 0; at < kAll; at += static_cast<int64_t>(piece.size()))
        all.Feed(piece.data(), piece.size());
    EXPECT_EQ(all.Differing(), kAll);
    EXPECT_EQ(all.Runs(), 1);
    EXPECT_LE(all.HeldBytes(), kAll + (1 << 20) + 4096);

    // The worst case: every other byte differs, each equal one a gap of its own.
    DiffCollector alternate(file, 0, kAll);
    // The piece is still full of 0xEE, so clearing the even positions leaves the odd ones
    // differing from the file's zeros. Nothing has been applied, so the file is still all zeros
    // for this third collector.
    for (size_t i = 0; i < piece.size(); i += 2) piece[i] = 0;
    for (int64_t at = 0; at < kAll; at += static_cast<int64_t>(piece.size()))
        alternate.Feed(piece.data(), piece.size());
    EXPECT_EQ(alternate.Differing(), kAll / 2);
    EXPECT_EQ(alternate.Runs(), 1);
    EXPECT_LE(alternate.HeldBytes(), 2 * kAll + (2 << 20));
}

TEST(DiffPatch, AFailedWriteStopsThePatchWithTheBytesBeforeItWritten) {
    const std::vector<uint8_t> local = RandomBytes(300000, 8);
    std::vector<uint8_t> server = local;
    for (size_t at = 1000; at < 1100; ++at) server[at] ^= 1;
    for (size_t at = 100000; at < 100100; ++at) server[at] ^= 1;
    for (size_t at = 200000; at < 200100; ++at) server[at] ^= 1;
    const std::string path = WriteScratchFile("local.bin", local);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector diff(file, 0, 300000);
    diff.Feed(server.data(), server.size());
    // The second run's write fails after its first 40 bytes, as a full disk does.
    os::FailCall(os::Call::FileWrite, 2, os::kErrorDiskFull, 40);
    int64_t lastProgress = -1;
    try {
        diff.Apply(file, [&](int64_t done) { lastProgress = done; });
        FAIL() << "the write did not fail";
    } catch (const ELocalFileError& failure) {
        EXPECT_EQ(failure.IoCode, kIoDiskFull);
        EXPECT_EQ(failure.Message(), "cannot write the local file " + path +
                                         " at byte 100040: " + os::ErrorWords(os::kErrorDiskFull));
    }
    os::ClearFaults();
    EXPECT_EQ(diff.FailedAt(), 100040);
    // The 100 bytes of the first run plus the 40 that got through. FailedAt names the first byte
    // not written, which therefore still counts as differing.
    EXPECT_EQ(diff.DifferingBefore(diff.FailedAt()), 140);
    EXPECT_TRUE(diff.Differs(diff.FailedAt()));
    // The last report is the end of the first run; the partly written second run is not reported.
    EXPECT_EQ(lastProgress, 1100);
    file.Close();
    std::vector<uint8_t> expected = local;
    std::copy(server.begin() + 1000, server.begin() + 1100, expected.begin() + 1000);
    std::copy(server.begin() + 100000, server.begin() + 100040, expected.begin() + 100000);
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(DiffPatch, ALocalReadThatFailsStopsTheComparisonThere) {
    const std::vector<uint8_t> local = RandomBytes(10000, 9);
    const std::vector<uint8_t> server(10000, 0);
    const std::string path = WriteScratchFile("local.bin", local);
    LocalFile file(path, LocalFile::Access::ReadWrite);
    DiffCollector diff(file, 2000, 8000);
    // Set after the collector is built, so it meets the first read made while feeding. That read
    // starts at 2000 and yields 300 bytes, which puts the stop at 2300.
    os::FailCall(os::Call::FileRead, 1, os::kErrorAccessDenied, 300);
    diff.Feed(server.data() + 2000, 8000);
    os::ClearFaults();
    ASSERT_TRUE(diff.Stopped());
    EXPECT_EQ(diff.Stopped()->Offset, 2300);
    EXPECT_EQ(diff.Stopped()->IoCode, os::kErrorAccessDenied);
    EXPECT_EQ(
        LocalFileStopped(file, *diff.Stopped(), "during the check").Message(),
        "cannot read the local file " + path + " at byte 2300: " + os::ErrorWords(os::kErrorAccessDenied));
    int64_t differing = 0;
    // The server's bytes are zeros, so a local byte differs exactly when it is not zero. The 300
    // bytes read before the failure still count.
    for (size_t at = 2000; at < 2300; ++at) differing += local[at] != 0 ? 1 : 0;
    EXPECT_EQ(diff.Differing(), differing);
}

}  // namespace
