// The range repair end to end through the headless toolkit, against nginx, Python's http.server
// and the fault server on loopback: what it writes, what it counts and shows, what it refuses.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "headless_form.h"
#include "rtl/exception.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "support/scratch.h"

namespace {

std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, const std::vector<int64_t>& offsets) {
    for (int64_t d : offsets) bytes[static_cast<size_t>(d)] ^= 0xA5;
    return bytes;
}

std::vector<uint8_t> Prefix(int64_t size) {
    const auto& sample = Peers::Sample();
    return std::vector<uint8_t>(sample.begin(), sample.begin() + size);
}

class RangeRepair : public HeadlessForm {
protected:
    void TearDown() override {
        os::ClearFaults();
        HeadlessForm::TearDown();
    }
    void Repair(int64_t start, int64_t len) { Repair(std::to_string(start), std::to_string(len)); }
    void Repair(const std::string& start, const std::string& len) {
        form->edRStart->SetText(start);
        form->edRLen->SetText(len);
        form->btRepair->Click();
    }
    std::string Local(const std::vector<uint8_t>& bytes) {
        const std::string path = WriteScratchFile("local.bin", bytes);
        form->edLoc->SetText(path);
        return path;
    }
    void AtNginx(const char* path = "/files/sample.bin") { PointAt(Peers::Get().NginxPort, path); }
};

TEST_F(RangeRepair, OneDamagedByteIsWrittenOverAndCounted) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(Damaged(sample, {250000}));
    AtNginx();
    Repair(200000, 600000);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(ReadWholeFile(path), sample);
    EXPECT_EQ(form->RepairFlag(), -1);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_EQ(Bar().back(), (headless::ShownProgress{0, 600000, 600000}));
    EXPECT_TRUE(NobodyHolds(path));
}

// The bar's positions once its range was set to 0..len: the download's running totals, back to 0,
// then the patch.
std::vector<int> PositionsAgainst(const std::vector<headless::ShownProgress>& bar, int len) {
    std::vector<int> positions;
    bool ranged = false;
    for (const auto& shown : bar) {
        if (shown.Min == 0 && shown.Max == len && !ranged) {
            ranged = true;
            continue;  // the range being set, before the position is
        }
        if (ranged) positions.push_back(shown.Position);
    }
    return positions;
}

TEST_F(RangeRepair, WritesEveryByteOfARangeOfSeveralBlocksAndNothingOutsideIt) {
    const auto& sample = Peers::Sample();
    const int64_t start = 100000;
    const int64_t len = 2 * 1048576 + 12345;
    const int64_t last = start + len - 1;
    const std::vector<int64_t> inside = {start, start + 1048575, start + 1048576, start + 2 * 1048576 + 7,
                                         last};
    const std::vector<int64_t> outside = {start - 1, last + 1};
    std::vector<int64_t> all = inside;
    all.insert(all.end(), outside.begin(), outside.end());
    const std::string path = Local(Damaged(sample, all));
    AtNginx();
    Repair(start, len);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"5 errors"});
    EXPECT_EQ(ReadWholeFile(path), Damaged(sample, outside));

    // The download moves the bar up to the length through the client's reports; the patch starts
    // again from 0 and moves it as it goes, ending at the length.
    const auto positions = PositionsAgainst(Bar(), static_cast<int>(len));
    ASSERT_GE(positions.size(), 6u);
    EXPECT_EQ(positions.front(), 0);
    const auto restart = std::find(positions.begin() + 1, positions.end(), 0);
    ASSERT_NE(restart, positions.end());
    const std::vector<int> download(positions.begin() + 1, restart);
    ASSERT_FALSE(download.empty());
    EXPECT_TRUE(std::is_sorted(download.begin(), download.end()));
    EXPECT_EQ(download.back(), len);
    EXPECT_EQ(std::vector<int>(restart + 1, positions.end()),
              (std::vector<int>{1048576, 2097152, static_cast<int>(len)}));
}

TEST_F(RangeRepair, ARangeThatAgreesIsRewrittenWithItsOwnBytesSilently) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(sample);
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(path, past);
    AtNginx();
    Repair(0, 1500000);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>());
    EXPECT_EQ(ReadWholeFile(path), sample);
    EXPECT_GT(std::filesystem::last_write_time(path), past);  // written all the same
}

struct PastEndCase {
    int64_t localSize, start, len;
    std::vector<int64_t> damaged;
    std::vector<std::string> messages;
    int position;  // the bar afterwards: one step per byte written
};

TEST_F(RangeRepair, WritesUpToTheEndOfTheLocalFileAndThenFails) {
    const PastEndCase cases[] = {
        {1000000, 999900, 1000, {999900, 999950, 999999}, {"3 errors"}, 100},
        {1000000, 1000000, 10, {}, {}, 0},
        {1048576 + 500, 0, 2000000, {5, 1048576 + 499}, {"2 errors"}, 1048576 + 500},
        {1048576 + 500, 0, 2000000, {}, {}, 1048576 + 500},
    };
    for (const PastEndCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.localSize) + " " + std::to_string(c.start) + " " +
                     std::to_string(c.len));
        Renew();
        const std::string path = Local(Damaged(Prefix(c.localSize), c.damaged));
        std::vector<std::string> order;
        headless::SetMessageBoxHook(
            [&](const std::string& kind, const std::string&) { order.push_back(kind); });
        AtNginx();
        Repair(c.start, c.len);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(Errors(), std::vector<std::string>{"Read beyond end of file."});
        // The count comes first, then the failure.
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), c.messages.empty() ? "error" : "message");
        EXPECT_EQ(ReadWholeFile(path), Prefix(c.localSize));  // repaired, never extended
        EXPECT_EQ(form->pgs->Position(), c.position);
        EXPECT_TRUE(NobodyHolds(path));
    }
}

struct BlockFailureCase {
    const char* name;
    os::Call call;
    int code;
    const char* report;
    const char* count;
};

TEST_F(RangeRepair, AReadOrWriteThatFailsInABlockEndsThePatchWithTheBytesBeforeItWrittenAndCounted) {
    const BlockFailureCase cases[] = {
        // Going byte by byte, the byte whose write fails has been counted; one that could not be
        // read has not.
        {"write", os::Call::FileWrite, os::kErrorDiskFull, "Disk full.", "3 errors"},
        {"read", os::Call::FileRead, 23, "I/O error 23.", "2 errors"},
    };
    const auto& sample = Peers::Sample();
    for (const BlockFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        // Damage before the failing byte, on it and after it.
        const std::string path = Local(Damaged(sample, {100, 1048576 + 200, 1048576 + 300, 1048576 + 400}));
        AtNginx();
        std::vector<std::string> order;
        headless::SetMessageBoxHook(
            [&](const std::string& kind, const std::string&) { order.push_back(kind); });
        // The second block's call moves 300 bytes and fails.
        os::FailCall(c.call, 2, c.code, 300);
        Repair(0, 2 * 1048576);
        EXPECT_TRUE(os::FaultMet(c.call));
        EXPECT_EQ(Messages(), std::vector<std::string>{c.count});
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(order, (std::vector<std::string>{"message", "error"}));
        EXPECT_EQ(ReadWholeFile(path), Damaged(sample, {1048576 + 300, 1048576 + 400}));
        EXPECT_EQ(form->pgs->Position(), 1048576 + 300);
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_TRUE(NobodyHolds(path));
    }
}

// Stretches [first, last] of damaged bytes.
struct Stretch {
    int64_t first, last;
};

std::vector<int64_t> OffsetsOf(const std::vector<Stretch>& stretches) {
    std::vector<int64_t> offsets;
    for (const Stretch& s : stretches)
        for (int64_t at = s.first; at <= s.last; ++at) offsets.push_back(at);
    return offsets;
}

struct DifferingRunCase {
    const char* name;
    std::vector<Stretch> damaged;
    int failingWrite;  // 0: no write fails
    size_t bytesFirst;
    const char* count;
    std::vector<Stretch> left;  // damaged afterwards
    int position;
};

// Only the differing bytes are written, yet the outcome is that of writing every byte in order: a
// write that fails leaves the bytes before it repaired and counts them, with the byte it stopped
// at. The equal bytes after a failed write hold the server's values already, so the patch has
// stopped at the next differing byte.
TEST_F(RangeRepair, WritesOnlyTheDifferingBytesWithTheOutcomeOfWritingEveryByte) {
    constexpr int64_t kStart = 100000;
    constexpr int64_t kLen = 2 * 1048576 + 12345;
    constexpr int64_t kLast = kStart + kLen - 1;
    const Stretch outside[] = {{kStart - 1, kStart - 1}, {kLast + 1, kLast + 1}};
    const DifferingRunCase cases[] = {
        {"a write failing inside a run",
         {{150000, 150099}, {1500000, 1500000}},
         1,
         40,
         "41 errors",
         {{150040, 150099}, {1500000, 1500000}},
         150040 - kStart},
        // Bytes 150001 to 150009 are equal and written with the run; the write fails at 150003.
        {"a write failing on equal bytes inside a run",
         {{150000, 150000}, {150010, 150010}},
         1,
         3,
         "2 errors",
         {{150010, 150010}},
         150010 - kStart},
        {"the range's first and last bytes",
         {{kStart, kStart}, {kLast, kLast}},
         0,
         0,
         "2 errors",
         {},
         static_cast<int>(kLen)},
        {"a write failing on the range's first byte",
         {{kStart, kStart}, {kLast, kLast}},
         1,
         0,
         "1 errors",
         {{kStart, kStart}, {kLast, kLast}},
         0},
        {"a write failing on the range's last byte",
         {{kStart, kStart}, {kLast, kLast}},
         2,
         0,
         "2 errors",
         {{kLast, kLast}},
         static_cast<int>(kLen - 1)},
        {"every byte", {{kStart, kLast}}, 0, 0, "2109497 errors", {}, static_cast<int>(kLen)},
        {"every byte, a write failing",
         {{kStart, kLast}},
         1,
         1000,
         "1001 errors",
         {{kStart + 1000, kLast}},
         1000},
    };
    const auto& sample = Peers::Sample();
    for (const DifferingRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        std::vector<int64_t> damaged = OffsetsOf(c.damaged);
        std::vector<Stretch> left(c.left);
        for (const Stretch& s : outside) {
            damaged.push_back(s.first);
            left.push_back(s);
        }
        const std::string path = Local(Damaged(sample, damaged));
        AtNginx();
        if (c.failingWrite > 0)
            os::FailCall(os::Call::FileWrite, c.failingWrite, os::kErrorDiskFull, c.bytesFirst);
        Repair(kStart, kLen);
        if (c.failingWrite > 0) {
            EXPECT_TRUE(os::FaultMet(os::Call::FileWrite));
        }
        EXPECT_EQ(Messages(), std::vector<std::string>{c.count});
        EXPECT_EQ(Errors(),
                  c.failingWrite > 0 ? std::vector<std::string>{"Disk full."} : std::vector<std::string>());
        EXPECT_EQ(ReadWholeFile(path), Damaged(sample, OffsetsOf(left)));
        EXPECT_EQ(form->pgs->Position(), c.position);
        EXPECT_TRUE(NobodyHolds(path));
    }
}

// Scattered differing bytes are written one at a time, and the equal bytes around them not at all.
TEST_F(RangeRepair, MakesOneWriteForEachStretchOfDifferingBytes) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(Damaged(sample, {1000, 700000, 700010, 2000000}));
    AtNginx();
    // 700000 and 700010 are close enough to be written as one.
    os::FailCall(os::Call::FileWrite, 4, os::kErrorDiskFull);
    Repair(0, 4194304);
    EXPECT_FALSE(os::FaultMet(os::Call::FileWrite));
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"4 errors"});
    EXPECT_EQ(ReadWholeFile(path), sample);
}

TEST_F(RangeRepair, AFailureToCloseThePatchedFileIsReportedAfterTheCount) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(Damaged(sample, {250000}));
    AtNginx();
    std::vector<std::string> order;
    headless::SetMessageBoxHook([&](const std::string& kind, const std::string&) { order.push_back(kind); });
    os::FailCall(os::Call::FileClose, 1, 1117);
    Repair(200000, 600000);
    EXPECT_TRUE(os::FaultMet(os::Call::FileClose));
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(Errors(), std::vector<std::string>{"I/O error 1117."});
    EXPECT_EQ(order, (std::vector<std::string>{"message", "error"}));
    EXPECT_EQ(ReadWholeFile(path), sample);
    EXPECT_EQ(Screen->Cursor(), crDefault);
    EXPECT_TRUE(NobodyHolds(path));
}

struct RefusedCase {
    const char* name;
    std::function<void(TForm1&)> pointAt;
    const char* report;
};

TEST_F(RangeRepair, WritesNothingUnlessTheAnswerIsExactlyTheRequestedRange) {
    const Peers& peers = Peers::Get();
    const auto at = [](int port, const char* path) {
        return [port, path](TForm1& f) {
            f.edPort->SetText(std::to_string(port));
            f.edFile->SetText(path);
        };
    };
    const char* const mismatch = "Size mismatch.";
    const RefusedCase cases[] = {
        {"server file shorter than the range", at(peers.NginxPort, "/files/short.bin"), mismatch},
        {"server that ignores Range", at(peers.HttpPort, "/files/sample.bin"),
         "The server answered \"HTTP/1.0 200 OK\" instead of the range bytes 1048000-1049999; the local file "
         "is unchanged."},
        {"whole file", at(peers.FaultPort, "/whole-file/x"),
         "The server answered \"HTTP/1.1 200 OK\" instead of the range bytes 1048000-1049999; the local file "
         "is unchanged."},
        {"error page longer than the range", at(peers.FaultPort, "/error-page/x"),
         "The server answered \"HTTP/1.1 500 Internal Server Error\" instead of the range bytes "
         "1048000-1049999; the local file is unchanged."},
        {"other bytes", at(peers.FaultPort, "/wrong-range/x"),
         "The server sent \"Content-Range: bytes 1048001-1050000/4194304\" instead of bytes 1048000-1049999; "
         "the local file is unchanged."},
        {"chunk framing", at(peers.FaultPort, "/chunked-range/x"),
         "The server sent \"Transfer-Encoding: chunked\", so its body is not the raw bytes 1048000-1049999; "
         "the local file is unchanged."},
        {"early close", at(peers.FaultPort, "/close-mid-body/100/x"), mismatch},
        {"reset", at(peers.FaultPort, "/reset-mid-body/100/x"), mismatch},
        {"error status without a body", at(peers.FaultPort, "/error-no-body/x"), mismatch},
        {"close in the head", at(peers.FaultPort, "/close-between/x"), mismatch},
        {"over-long head line", at(peers.FaultPort, "/long-line/16385/x"), mismatch},
        {"close before reading", at(peers.FaultPort, "/accept-close/x"), mismatch},
        {"connection refused", at(peers.ClosedPort, "/files/sample.bin"), mismatch},
        {"server goes silent", at(peers.FaultPort, "/silent/x"), mismatch},
        {"server stops in the head", at(peers.FaultPort, "/stall-in-head/x"), mismatch},
        {"server stops mid-body", at(peers.FaultPort, "/stall-mid-body/100/x"), mismatch},
        {"connect never answered", at(peers.BlackholePort, "/ok/x"), mismatch},
        {"port not a number", [](TForm1& f) { f.edPort->SetText("http"); }, mismatch},
    };
    // The local copy is damaged inside the range: a write would show.
    const auto damaged = Damaged(Peers::Sample(), {1048000, 1049999});
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        // Test-sized limits in place of the build's.
        form->cl.ConnectTimeout = 400;
        form->cl.ReadTimeout = 400;
        const std::string path = Local(damaged);
        c.pointAt(*form);
        Repair(1048000, 2000);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(Messages(), std::vector<std::string>());
        EXPECT_EQ(ReadWholeFile(path), damaged);
        EXPECT_FALSE(form->cl.Connected());
        EXPECT_EQ(form->RepairFlag(), -1);
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_TRUE(NobodyHolds(path));
    }
    // The same range from the fault server's correct answers is taken.
    for (const char* path : {"/ok/x", "/split-body/x", "/same-segment/x"}) {
        SCOPED_TRACE(path);
        Renew();
        const std::string local = Local(damaged);
        PointAt(peers.FaultPort, path);
        Repair(1048000, 2000);
        EXPECT_EQ(Errors(), std::vector<std::string>());
        EXPECT_EQ(Messages(), std::vector<std::string>{"2 errors"});
        EXPECT_EQ(ReadWholeFile(local), Peers::Sample());
    }
}

struct FieldCase {
    const char* start;
    const char* len;
    const char* report;
};

TEST_F(RangeRepair, RefusesItsFieldsBeforeAnythingIsFetched) {
    const FieldCase cases[] = {
        {"x", "y", "'x' is not a valid integer value."},  // Start is converted first
        {"0", "", "'' is not a valid integer value."},
        {"0 ", "10", "'0 ' is not a valid integer value."},
        {"-1", "10", "\"Start\" must be at least 0, not -1."},
        {"0", "0", "\"Len\" must be at least 1, not 0."},
        {"0", "-600000", "\"Len\" must be at least 1, not -600000."},
        {"2147483000", "1000", "The range from 2147483000 of 1000 bytes would end past byte 2147483647."},
        {"2147483647", "2", "The range from 2147483647 of 2 bytes would end past byte 2147483647."},
        {"2", "2147483647", "The range from 2 of 2147483647 bytes would end past byte 2147483647."},
        // The last byte may be the largest offset: that range goes to the fetch, which here fails.
        {"2147483647", "1", "Size mismatch."},
    };
    const auto damaged = Damaged(Peers::Sample(), {0, 5});
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.len);
        Renew();
        const std::string path = Local(damaged);
        // Had anything been fetched, the repair would end in a size mismatch.
        PointAt(Peers::Get().ClosedPort, "/files/sample.bin");
        int reports = 0;
        form->cl.OnWork = [&](TObject*, TWorkMode, int64_t) { ++reports; };
        Repair(c.start, c.len);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(Messages(), std::vector<std::string>());
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(ReadWholeFile(path), damaged);
        EXPECT_EQ(form->RepairFlag(), -1);  // set before the fields are read
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_TRUE(NobodyHolds(path));
    }
}

struct OpenCase {
    const char* name;
    std::function<std::string()> path;
    const char* report;
};

TEST_F(RangeRepair, ALocalFileThatCannotBeOpenedIsReportedBeforeAnythingElse) {
    const OpenCase cases[] = {
        {"empty path", [] { return std::string(); }, "No local file is named in \"Local file to check\""},
        {"missing file", [] { return ScratchDir() + "/missing.bin"; }, "File not found."},
        {"missing folder", [] { return ScratchDir() + "/no-folder/missing.bin"; }, "Invalid filename."},
        {"a folder", [] { return ScratchDir(); }, "File access denied."},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        form->edLoc->SetText(c.path());
        AtNginx();
        const auto barBefore = Bar();
        Repair(0, 100);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(Messages(), std::vector<std::string>());
        EXPECT_EQ(form->RepairFlag(), 0);  // nothing else has happened
        EXPECT_EQ(Bar(), barBefore);
        EXPECT_EQ(Screen->Cursor(), crDefault);
    }
}

TEST_F(RangeRepair, AReadOnlyLocalFileIsAccessDenied) {
    const auto damaged = Damaged(Peers::Sample(), {10});
    const std::string path = Local(damaged);
    // The system's refusal to open a read-only file for writing.
    os::FailCall(os::Call::FileOpen, 1, os::kErrorAccessDenied);
    AtNginx();
    Repair(0, 100);
    EXPECT_TRUE(os::FaultMet(os::Call::FileOpen));
    EXPECT_EQ(Errors(), std::vector<std::string>{"File access denied."});
    EXPECT_EQ(form->RepairFlag(), 0);
    EXPECT_EQ(ReadWholeFile(path), damaged);
}

TEST_F(RangeRepair, ARepairOfTheFileARunningCheckHoldsIsASharingViolation) {
    const auto damaged = Damaged(Peers::Sample(), {150});
    const std::string path = Local(damaged);
    AtNginx();
    form->edRStart->SetText("100");
    form->edRLen->SetText("100");
    headless::SetProcessMessagesHook([&] {
        if (headless::ProcessMessagesCalls() == 1) form->btRepair->Click();
    });
    form->edFrom->SetText("1000000");
    form->edThrough->SetText("1000000");
    form->edQLen->SetText("64");
    form->btGo->Click();
    EXPECT_EQ(Errors(), std::vector<std::string>{"I/O error 32."});
    EXPECT_EQ(Messages(), std::vector<std::string>());
    EXPECT_EQ(Log(), (std::vector<std::string>{"1000000 ok", "2000000 ok", "3000000 ok", "4000000 ok"}));
    EXPECT_EQ(ReadWholeFile(path), damaged);
    EXPECT_EQ(form->RepairFlag(), 0);
}

TEST_F(RangeRepair, ANestedRepairOfAnotherFileRunsAndLeavesItsFlagAndRangeToTheScan) {
    const auto& sample = Peers::Sample();
    const std::string scanned = WriteScratchFile("scanned.bin", sample);
    const std::string repaired = WriteScratchFile("repaired.bin", Damaged(sample, {1500}));
    form->edLoc->SetText(scanned);
    AtNginx();
    headless::SetProcessMessagesHook([&] {
        if (headless::ProcessMessagesCalls() != 1) return;
        form->edLoc->SetText(repaired);
        form->edRStart->SetText("1000");
        form->edRLen->SetText("1000");
        form->btRepair->Click();
    });
    form->edFrom->SetText("0");
    form->edThrough->SetText("1000000");
    form->edQLen->SetText("64");
    form->btGo->Click();
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(ReadWholeFile(repaired), sample);
    EXPECT_EQ(Log().size(), 5u);
    EXPECT_EQ(form->RepairFlag(), -1);
    // The later probes' body reads move the bar against the repair's range.
    const auto bar = Bar();
    EXPECT_NE(std::find(bar.begin(), bar.end(), headless::ShownProgress{0, 1000, 64}), bar.end());
    EXPECT_EQ(bar.back(), (headless::ShownProgress{0, 1000, 1000}));
}

TEST_F(RangeRepair, StopPressedDuringARepairDoesNotEndIt) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(Damaged(sample, {3000000}));
    AtNginx();
    // A press that reaches the window during the download, the only time the repair gives
    // control away.
    int reports = 0;
    form->cl.OnWork = [&](TObject* sender, TWorkMode mode, int64_t count) {
        if (++reports == 1) form->btStop->Click();
        form->clWork(sender, mode, count);
    };
    headless::SetProcessMessagesHook([] { ADD_FAILURE() << "the repair handled input"; });
    Repair(0, 4194304);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(ReadWholeFile(path), sample);
    EXPECT_EQ(form->StopFlag(), -1);
    EXPECT_EQ(form->pgs->Position(), 4194304);
    EXPECT_EQ(headless::ProcessMessagesCalls(), 0);
}

// The window paints after every patch block, as the repair works through a large range.
TEST_F(RangeRepair, PaintsAfterEveryPatchBlock) {
    const auto& sample = Peers::Sample();
    Local(Damaged(sample, {100005}));
    AtNginx();
    // The download paints too; the patch is what comes after the connection is closed.
    std::vector<int> patchPaints;
    headless::SetPaintWhileBusyHook([&] {
        if (!form->cl.Connected()) patchPaints.push_back(form->pgs->Position());
    });
    Repair(100000, 2 * 1048576 + 12345);
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(patchPaints, (std::vector<int>{1048576, 2097152, 2 * 1048576 + 12345}));
}

// The positions the bar stood at while the window painted during the download, each once.
std::vector<int> DistinctPositions(const std::vector<int>& painted) {
    std::vector<int> distinct;
    for (const int position : painted)
        if (distinct.empty() || distinct.back() != position) distinct.push_back(position);
    return distinct;
}

// Bytes in small pieces close together: every wait for the next is short, and the window paints
// as they arrive, with the bar where they put it.
TEST_F(RangeRepair, PaintsAsTheBytesOfAFastTrickleArrive) {
    const auto& sample = Peers::Sample();
    const std::string path = Local(Damaged(sample, {100}));
    PointAt(Peers::Get().FaultPort, "/trickle/1/files/sample.bin");
    form->cl.OnWait = nullptr;  // no wait is long enough to matter
    std::vector<int> painted;
    headless::SetPaintWhileBusyHook([&] {
        if (form->cl.Connected()) painted.push_back(form->pgs->Position());
    });
    headless::SetProcessMessagesHook([] { ADD_FAILURE() << "the repair handled input"; });
    Repair(0, 200);
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Messages(), std::vector<std::string>{"1 errors"});
    EXPECT_EQ(ReadWholeFile(path), sample);
    const std::vector<int> during = DistinctPositions(painted);
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));
    EXPECT_GE(during.size(), 4u);
    EXPECT_EQ(headless::ProcessMessagesCalls(), 0);
}

// A server that stops sending: while the download waits for bytes that do not come, the window
// goes on painting, with the bar where the bytes before put it, and takes no input.
TEST_F(RangeRepair, PaintsWhileTheDownloadWaitsForTheServer) {
    const auto damaged = Damaged(Peers::Sample(), {100});
    const std::string path = Local(damaged);
    PointAt(Peers::Get().FaultPort, "/stall-mid-body/100/files/sample.bin");
    form->cl.ReadTimeout = 300;
    std::vector<int> painted;
    headless::SetPaintWhileBusyHook([&] {
        if (form->cl.Connected()) painted.push_back(form->pgs->Position());
    });
    headless::SetProcessMessagesHook([] { ADD_FAILURE() << "the repair handled input"; });
    Repair(0, 8192);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Size mismatch."});
    EXPECT_EQ(ReadWholeFile(path), damaged);
    EXPECT_GE(std::count(painted.begin(), painted.end(), 100), 5) << "painted " << painted.size() << " times";
    EXPECT_EQ(headless::ProcessMessagesCalls(), 0);
}

}  // namespace
