// The check against nginx: damage at chosen places (the tail among them) found by the probes that
// cover it and merged into stretches, results in offset order with eight connections, a local file
// shorter or longer than the server's copy, a sparse copy past 4 GiB; and the checks that cannot be
// made: a server that does not serve ranges, a copy that changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/check_job.h"
#include "engine/fetch/probe_fetch.h"
#include "engine/fetch/range_client.h"
#include "engine/fetch/validator.h"
#include "engine/local/local_file.h"
#include "net/socket_error.h"
#include "rtl/error_words.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

// Runs RunCheck on scratch files against the peers' ports and compares the probe results, notices
// and summary it gives with ones worked out by hand. Tests expecting a full check mostly go
// through Check, which collects the callbacks in an Outcome; those expecting a failure call
// RunCheck themselves, because an exception would lose the Outcome, and keep what was reported in
// variables outside the try. Local files start from the same sample or sparse pattern the server
// holds, so each difference is one the test made. Faults of the system are set through
// os::FailCall just before the run they are meant for.
std::string Local(int port, const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

// jobs is the number of connections. Tests that depend on which request gets which answer pass 1,
// since with more the order of requests is not fixed.
JobSettings Settings(const std::string& address, int jobs = 4) {
    JobSettings settings;
    settings.Address = ParseUrl(address);
    settings.Jobs = jobs;
    return settings;
}

// Step is the distance between the starts of two probes and Length the bytes compared at each.
// With whole set the probes cover the file end to end, and the callers pass a step of 0.
CheckPlan Plan(int64_t step, int64_t length, bool whole = false) {
    CheckPlan plan;
    plan.Step = step;
    plan.Length = length;
    plan.Whole = whole;
    return plan;
}

// What a check said: its probe lines as the window logs them, and its notices.
struct Outcome {
    // One entry for each probe, its offset and verdict, such as "1048576 ok".
    std::vector<std::string> lines;
    std::vector<std::string> notices;
    CheckSummary summary;
    // The done counts in the order reported; the total that comes with them is dropped.
    std::vector<int64_t> progress;
};

// The callbacks hold outcome by reference, which works because they are used only while RunCheck
// runs, before outcome is returned.
Outcome Check(const JobSettings& settings, const std::string& path, const CheckPlan& plan) {
    Outcome outcome;
    JobEvents events;
    events.Notice = [&](const std::string& line) { outcome.notices.push_back(line); };
    events.Progress = [&](int64_t done, int64_t) { outcome.progress.push_back(done); };
    outcome.summary = RunCheck(
        settings, path, plan,
        [&](const ProbeResult& probe) {
            outcome.lines.push_back(std::to_string(probe.Offset) + (probe.Ok ? " ok" : " error"));
        },
        events);
    return outcome;
}

// Works on its own copy, so the shared sample stays intact. Flipping a bit with XOR changes the
// byte whatever its value was, but an offset listed twice would restore it. Offsets must lie
// inside the data.
std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const std::vector<int64_t>& offsets) {
    for (const int64_t at : offsets) bytes[static_cast<size_t>(at)] ^= 0x20;
    return bytes;
}

// The expected stretches follow one rule: damage is known only to lie between the probes that
// agreed, so a stretch runs from the byte after the last good probe to the byte before the next
// good one, or to the file's edge where there is none.
TEST(CheckJob, FindsTheDamageTheProbesCoverAndMergesItIntoStretches) {
    const Peers& peers = Peers::Get();
    const int64_t size = peers.SampleSize;  // 4 MiB
    const int64_t mib = 1 << 20;
    struct Row {
        const char* name;
        std::vector<int64_t> damage;
        CheckPlan plan;
        std::vector<std::string> lines;
        std::vector<std::pair<int64_t, int64_t>> stretches;
    };
    // Four probes at steps of 1 MiB, then one for the tail that ends with the file: 4194304 - 4096
    // = 4190208.
    const std::vector<std::string> clean = {"0 ok", "1048576 ok", "2097152 ok", "3145728 ok", "4190208 ok"};
    // In "in a probe" the good probe at 0 ends at 4095 and the next good one starts at 2 MiB, so
    // the stretch is 4096 to 2 MiB - 1. Two bad neighbours have no good probe between them and
    // merge into one. With every byte compared, the last probe is moved back to 4194304 - 1500000
    // = 2694304 to keep its full length; it overlaps the good probe before it, which ends at
    // 2999999, so its stretch starts at 3000000.
    const Row rows[] = {
        {"none", {}, Plan(mib, 4096), clean, {}},
        {"between probes, unseen", {mib + 5000}, Plan(mib, 4096), clean, {}},
        {"in a probe",
         {mib + 10},
         Plan(mib, 4096),
         {"0 ok", "1048576 error", "2097152 ok", "3145728 ok", "4190208 ok"},
         {{4096, 2 * mib - 1}}},
        {"the first byte",
         {0},
         Plan(mib, 4096),
         {"0 error", "1048576 ok", "2097152 ok", "3145728 ok", "4190208 ok"},
         {{0, mib - 1}}},
        {"the last byte, which only the tail reaches",
         {size - 1},
         Plan(mib, 4096),
         {"0 ok", "1048576 ok", "2097152 ok", "3145728 ok", "4190208 error"},
         {{3 * mib + 4096, size - 1}}},
        {"two neighbouring probes",
         {2 * mib, 3 * mib + 4095},
         Plan(mib, 4096),
         {"0 ok", "1048576 ok", "2097152 error", "3145728 error", "4190208 ok"},
         {{mib + 4096, size - 4096 - 1}}},
        {"every byte compared",
         {100000, size - 2},
         Plan(0, 1500000, true),
         {"0 error", "1500000 ok", "2694304 error"},
         {{0, 1499999}, {3000000, size - 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = WriteScratchFile("local.bin", Damaged(Peers::Sample(), row.damage));
        const Outcome outcome = Check(Settings(Local(peers.NginxPort, "/files/sample.bin")), path, row.plan);
        EXPECT_EQ(outcome.lines, row.lines);
        std::vector<std::pair<int64_t, int64_t>> stretches;
        // Turned into pairs, which compare directly with the row and print readably when they
        // differ.
        for (const ByteRange& stretch : outcome.summary.Damaged)
            stretches.emplace_back(stretch.First, stretch.Last);
        EXPECT_EQ(stretches, row.stretches);
        EXPECT_EQ(outcome.summary.Agrees(), row.stretches.empty());
        EXPECT_EQ(outcome.summary.Probes, static_cast<int64_t>(row.lines.size()));
        EXPECT_EQ(outcome.summary.ServerSize, size);
        EXPECT_EQ(outcome.summary.LocalSize, size);
        EXPECT_TRUE(outcome.notices.empty());
        // Progress counts probes, not bytes, and its last report must reach the full number.
        EXPECT_EQ(outcome.progress.back(), outcome.summary.Probes);
    }
}

TEST(CheckJob, ReportsResultsInOffsetOrderWithEightConnectionsAsWithOne) {
    const Peers& peers = Peers::Get();
    std::vector<int64_t> damage;
    // The offsets 777, 151888 and so on give 28 damaged bytes. They lie much further apart than
    // two probes of 4096, so no probe holds two and a good probe always separates them: 28
    // differing probes and 28 stretches.
    for (int64_t at = 777; at < peers.SampleSize; at += 151111) damage.push_back(at);
    const std::string path = WriteScratchFile("local.bin", Damaged(Peers::Sample(), damage));
    const CheckPlan plan = Plan(0, 4096, true);
    const Outcome one = Check(Settings(Local(peers.NginxPort, "/files/sample.bin"), 1), path, plan);
    const Outcome eight = Check(Settings(Local(peers.NginxPort, "/files/sample.bin"), 8), path, plan);
    // 4194304 / 4096 = 1024 probes with nothing left over, so none overlap and the bytes compared
    // equal the file's size.
    ASSERT_EQ(one.lines.size(), 1024u);
    EXPECT_EQ(eight.lines, one.lines);
    EXPECT_EQ(eight.summary.ProbesDiffering, static_cast<int64_t>(damage.size()));
    EXPECT_EQ(eight.summary.Damaged.size(), damage.size());
    EXPECT_EQ(eight.summary.BytesCompared, peers.SampleSize);
    // Every byte once, the size's first byte, and the heads of the parts of answers of several
    // ranges (under a hundred bytes each).
    EXPECT_GE(eight.summary.BytesFetched, peers.SampleSize + 1);
    // Allows 100 bytes for each of the 1024 probes. A check that fetched ranges twice or asked for
    // the whole file again would go over it.
    EXPECT_LE(eight.summary.BytesFetched, peers.SampleSize + 1 + 100 * 1024);
}

TEST(CheckJob, SaysFirstWhenTheSizesDifferAndComparesWhatBothHold) {
    const Peers& peers = Peers::Get();
    const auto& sample = Peers::Sample();
    const int64_t size = peers.SampleSize;
    struct Row {
        const char* name;
        int64_t localSize;
        std::string lastLine;
    };
    // The tail probe ends where the shorter copy ends. A local file 100 bytes short moves it to
    // 4194304 - 100 - 4096 = 4190108, while one 5 bytes too long leaves it at the end of the
    // server's copy.
    const Row rows[] = {
        {"shorter", size - 100, std::to_string(size - 100 - 4096) + " ok"},
        {"longer", size + 5, std::to_string(size - 4096) + " ok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // min keeps the copy inside the sample when the local file is longer; the resize then adds
        // five bytes of 0x11, which no probe should reach.
        std::vector<uint8_t> local(sample.begin(), sample.begin() + std::min(size, row.localSize));
        local.resize(static_cast<size_t>(row.localSize), 0x11);
        const std::string path = WriteScratchFile("local.bin", local);
        // Notices and probe results go into the same list, because their order is what is tested:
        // the sizes must be told before the first result.
        std::vector<std::string> said;
        JobEvents events;
        events.Notice = [&](const std::string& line) { said.push_back(line); };
        const CheckSummary summary = RunCheck(
            Settings(Local(peers.NginxPort, "/files/sample.bin")), path, Plan(1 << 20, 4096),
            [&](const ProbeResult& probe) {
                said.push_back(std::to_string(probe.Offset) + (probe.Ok ? " ok" : " error"));
            },
            events);
        // One notice and five probes.
        ASSERT_EQ(said.size(), 6u);
        EXPECT_EQ(said.front(), "the server's copy holds " + std::to_string(size) +
                                    " bytes, the local file " + std::to_string(row.localSize));
        EXPECT_EQ(said.back(), row.lastLine);
        // The bytes both copies hold agree and no probe differs, yet the copies do not agree: a
        // difference in size is enough.
        EXPECT_FALSE(summary.Agrees());
        EXPECT_TRUE(summary.SizesDiffer());
        EXPECT_EQ(summary.ProbesDiffering, 0);
    }
}

TEST(CheckJob, ChecksASparseCopyPastFourGibibytes) {
    const Peers& peers = Peers::Get();
    const auto& sample = Peers::Sample();
    const std::string path = WriteScratchFile("sparse.bin", {});
    // Growing the empty file makes it read as zeros throughout, without gigabytes being written.
    // Only the marker and the tail need real data.
    std::filesystem::resize_file(path, static_cast<uintmax_t>(peers.SparseSize));
    {
        LocalFile local(path, LocalFile::Access::ReadWrite);
        // First the sample's bytes go where the server's copy has them, then one byte of each
        // place is spoilt. Without the first two writes the probes there would differ for the
        // wrong reason.
        local.WriteAt(peers.SparseMark, sample.data(), 65536);
        local.WriteAt(peers.SparseSize - 4096, sample.data(), 4096);
        const uint8_t damage[] = {0xAB};
        local.WriteAt(peers.SparseMark + 65535, damage, 1);  // the marker's last byte
        local.WriteAt(peers.SparseSize - 1, damage, 1);
        // Closed before the check opens the same path for itself.
        local.Close();
    }
    const int64_t gib = int64_t{1} << 30;
    CheckPlan plan = Plan(gib / 2, 256 * 1024);
    const Outcome outcome = Check(Settings(Local(peers.NginxPort, "/files/sparse5g.bin"), 3), path, plan);
    std::vector<std::string> expected;
    // Probes every 512 MiB while a full 256 KiB still fits. Of these only the one at 4 GiB meets
    // damage, in the marker's last byte; the tail's probe is added after the loop.
    for (int64_t at = 0; at + 256 * 1024 <= peers.SparseSize; at += gib / 2)
        expected.push_back(std::to_string(at) + (at == 4 * gib ? " error" : " ok"));
    expected.push_back(std::to_string(peers.SparseSize - 256 * 1024) + " error");
    EXPECT_EQ(outcome.lines, expected);
    ASSERT_EQ(outcome.summary.Damaged.size(), 2u);
    // The last good probe before the damage starts at 3.5 GiB and covers 256 KiB; the next good
    // one starts at 4.5 GiB. The stretch therefore crosses 4294967296, where an offset cut to 32
    // bits would wrap.
    EXPECT_EQ(outcome.summary.Damaged[0].First, 3 * gib + gib / 2 + 256 * 1024);
    EXPECT_EQ(outcome.summary.Damaged[0].Last, 4 * gib + gib / 2 - 1);
    EXPECT_EQ(outcome.summary.Damaged[1].Last, peers.SparseSize - 1);
    EXPECT_EQ(outcome.summary.ServerSize, peers.SparseSize);
}

TEST(CheckJob, EndsWithAMessageWhenTheCheckCannotBeMade) {
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    // A key taken from the clock gives each run an address of its own, so the count of answers
    // from the first copy starts afresh.
    const std::string key =
        "cj" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    struct Row {
        std::string address;
        size_t linesBefore;  // results reported before the failure
        std::string message;
    };
    const Row rows[] = {
        {Local(peers.HttpPort, "/files/sample.bin"), 0,
         "the server does not serve byte ranges: it answered \"HTTP/1.0 200 OK\" with the whole file to a "
         "request "
         "for bytes 0-0"},
        // The size's answer and the first probe's come from the first copy, the second probe's
        // from another.
        {Local(peers.FaultPort, "/etag/" + key + "/2/x"), 1,
         "the server's copy changed during the check (its ETag was \"first\", now \"second\")"},
        {Local(peers.ClosedPort, "/files/sample.bin"), 0,
         "cannot connect to 127.0.0.1:" + std::to_string(peers.ClosedPort) + ": " +
             os::ErrorWords(kWsaConnectionRefused)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        // Declared outside the try, so the number of results reported before the failure can still
        // be checked after it.
        size_t lines = 0;
        try {
            // Three probes over one connection: one a request, so each answer is a probe's.
            RunCheck(Settings(row.address, 1), path, Plan(2 << 20, 4096),
                     [&](const ProbeResult&) { ++lines; }, {});
            // FAIL records the failure and returns from the test; it throws nothing that the catch
            // below could take for the expected error.
            FAIL() << "the check was made";
        } catch (const Exception& failure) {
            EXPECT_EQ(failure.Message(), row.message);
        }
        EXPECT_EQ(lines, row.linesBefore);
    }
    try {
        // The server could answer here, so the message has to come from opening the local file.
        RunCheck(Settings(Local(peers.NginxPort, "/files/sample.bin")), path + ".none", Plan(1 << 20, 4096),
                 {}, {});
        FAIL() << "a missing file was checked";
    } catch (const ELocalFileError& failure) {
        EXPECT_EQ(failure.Message(),
                  "cannot open the local file " + path + ".none: " + os::ErrorWords(os::kErrorFileNotFound));
    }
}

TEST(CheckJob, AnAnswerOfSeveralRangesCutShortEndsTheCheckAfterTheProbesItGaveWhole) {
    // Five probes over one connection, two to a request: the first answer is cut in its second
    // part, after the first part was compared.
    ASSERT_EQ(ProbesPerRequest(5, 4096, 1), 2);
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    std::vector<int64_t> reported;
    try {
        RunCheck(Settings(Local(peers.FaultPort, "/parts/cut/x"), 1), path, Plan(1 << 20, 4096),
                 [&](const ProbeResult& probe) { reported.push_back(probe.Offset); }, {});
        // ADD_FAILURE does not return, so the offsets reported are still compared below.
        ADD_FAILURE() << "the check was made";
    } catch (const Exception& failure) {
        // Only the start of the message is fixed here, because the words after it tell how much
        // had arrived.
        const std::string said =
            "127.0.0.1:" + std::to_string(peers.FaultPort) + " closed the connection after ";
        EXPECT_EQ(failure.Message().rfind(said, 0), 0u) << failure.Message();
    }
    // The second probe shared the answer with the first, but its part was cut, so it must not
    // appear as either good or bad.
    EXPECT_EQ(reported, std::vector<int64_t>{0});
}

TEST(CheckJob, AServerThatNeverAnswersAConnectEndsTheCheckWithTheSizesMessage) {
    // The other seven connections are being opened while the first asks for the size; they wait
    // as long, and the failure reported is the size's.
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    JobSettings settings = Settings(Local(peers.BlackholePort, "/files/sample.bin"), 8);
    // Keeps the wait short: nothing answers on this port, so the connect ends only by this limit.
    settings.TimeoutSeconds = 1;
    std::vector<std::string> notices;
    JobEvents events;
    events.Notice = [&](const std::string& line) { notices.push_back(line); };
    try {
        RunCheck(settings, path, Plan(1 << 20, 4096), {}, events);
        FAIL() << "the check was made";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(), "cannot connect to 127.0.0.1:" + std::to_string(peers.BlackholePort) +
                                         ": " + os::ErrorWords(kWsaTimedOut));
    }
    // A failed connect is told once, by the exception, and must not also show up as notices from
    // the other connections.
    EXPECT_TRUE(notices.empty());
}

TEST(CheckJob, FollowsARedirectToAnotherPortAndSaysSoOnce) {
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    const std::string nginx = Local(peers.NginxPort, "/files/sample.bin");
    const Outcome outcome =
        Check(Settings(Local(peers.FaultPort, "/redirect-to?" + nginx), 4), path, Plan(1 << 20, 4096));
    // Four connections fetch from the address redirected to, but the notice must come once and not
    // once for each.
    EXPECT_EQ(outcome.notices, std::vector<std::string>{"redirected to " + nginx});
    EXPECT_EQ(outcome.lines.size(), 5u);
    EXPECT_TRUE(outcome.summary.Agrees());
}

TEST(CheckJob, AFailedProbeStopsTheProbesAfterItThatAreStillWaiting) {
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    // The probe at 1 MiB fails; those after it are never answered, and there is no time limit.
    JobSettings settings = Settings(Local(peers.FaultPort, "/fail-at/1048576/x"), 4);
    // With 0 there is no time limit, so a timeout cannot end the waiting probes and hide a stop
    // that does not work.
    settings.TimeoutSeconds = 0;
    std::vector<int64_t> reported;
    const auto started = std::chrono::steady_clock::now();
    try {
        RunCheck(settings, path, Plan(1 << 20, 4096),
                 [&](const ProbeResult& probe) { reported.push_back(probe.Offset); }, {});
        FAIL() << "the check was made";
    } catch (const ERangeRefused& failure) {
        // Names the type as well as the text: a refusal by the server, not a broken connection.
        // The range is one probe's, 1048576 + 4096 - 1 = 1052671.
        EXPECT_EQ(failure.Message(),
                  "the server answered \"HTTP/1.1 500 Internal Server Error\" to a request for bytes "
                  "1048576-1052671");
    }
    // The probe at 0 comes before the failed one, so its result must still be delivered, whichever
    // of the two answers arrived first.
    EXPECT_EQ(reported, std::vector<int64_t>{0});
    // A give-up limit only: the waiting probes end as soon as the job stops, not in ninety seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(CheckJob, EightConnectionsMeetFaultsOfTheSystemOnceEach) {
    const Peers& peers = Peers::Get();
    const std::string path = WriteScratchFile("local.bin", Peers::Sample());
    const JobSettings settings = Settings(Local(peers.NginxPort, "/files/sample.bin"), 8);
    // A send that fails on a kept connection is sent again on a new one: the check goes on.
    os::FailCall(os::Call::SocketSend, 500, kWsaConnectionReset);
    const Outcome sent = Check(settings, path, Plan(0, 4096, true));
    // Shows that the run got as far as the 500th send. With fewer sends the fault would never
    // fire, and the checks below would pass without testing anything.
    EXPECT_TRUE(os::FaultMet(os::Call::SocketSend));
    EXPECT_EQ(sent.lines.size(), 1024u);
    EXPECT_TRUE(sent.summary.Agrees());
    // A read of the local file that fails ends the check, after the result of every probe before
    // the one it was for, those its own request compared among them: which probe that is depends
    // on how the eight connections' reads interleave.
    os::FailCall(os::Call::FileRead, 300, os::kErrorAccessDenied);
    std::vector<int64_t> reported;
    // Stays at -1 unless the message has the expected form, and the assertion after the run then
    // stops the test before the offset is used.
    int64_t failedAt = -1;
    try {
        RunCheck(settings, path, Plan(0, 4096, true),
                 [&](const ProbeResult& probe) { reported.push_back(probe.Offset); }, {});
        // Not FAIL, whose return would skip ClearFaults and leave the fault set for the tests that
        // follow.
        ADD_FAILURE() << "the check was made";
    } catch (const ELocalFileError& failure) {
        EXPECT_EQ(failure.IoCode, os::kErrorAccessDenied);
        // The offset of the failed read is taken from the end of the message, as the test cannot
        // know beforehand which probe the 300th read serves.
        const std::string said = "cannot read the local file " + path + " at byte ";
        EXPECT_EQ(failure.Message().rfind(said, 0), 0u) << failure.Message();
        if (failure.Message().rfind(said, 0) == 0)
            failedAt = std::stoll(failure.Message().substr(said.size()));
    }
    os::ClearFaults();
    ASSERT_GE(failedAt, 0);
    // A probe's bytes are read from its start, so the offset named must be a multiple of 4096.
    EXPECT_EQ(failedAt % 4096, 0);
    std::vector<int64_t> before;
    // Rebuilds what must have been reported: a failure at byte 12288 requires exactly 0, 4096 and
    // 8192, in that order, with no gap and nothing from beyond the failed probe.
    for (int64_t at = 0; at < failedAt; at += 4096) before.push_back(at);
    // The counts are compared first because they make a short message that names the failing byte;
    // the full lists can run to hundreds of offsets.
    EXPECT_EQ(reported.size(), before.size()) << "the read failed at byte " << failedAt;
    EXPECT_EQ(reported, before);
    EXPECT_LT(reported.size(), 1024u);
}

}  // namespace
