// The check scan end to end through the headless toolkit, against nginx, Python's http.server and
// the fault server on loopback: the log lines, the bar, Stop, nested jobs, refusals and failures.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "headless_form.h"
#include "rtl/exception.h"
#include "rtl/os_faults.h"
#include "support/scratch.h"

namespace {

// The lines a scan logs for a local copy that differs from the server's at the damaged offsets.
std::vector<std::string> ExpectedLines(int64_t from, int64_t step, int64_t len, int64_t size,
                                       const std::vector<int64_t>& damaged) {
    std::vector<std::string> lines;
    for (int64_t offset = from; offset < size - len; offset += step) {
        bool same = true;
        for (int64_t d : damaged) same = same && (d < offset || d >= offset + len);
        lines.push_back(std::to_string(offset) + (same ? " ok" : " error"));
    }
    return lines;
}

// A sparse file of the given size: its bytes read as zeros.
std::string SparseFile(const std::string& name, uintmax_t size) {
    const std::string path = WriteScratchFile(name, {});
    std::filesystem::resize_file(path, size);
    return path;
}

class CheckScan : public HeadlessForm {
protected:
    void TearDown() override {
        os::ClearFaults();
        HeadlessForm::TearDown();
    }
    void Scan(const std::string& from, const std::string& through, const std::string& len) {
        form->edFrom->SetText(from);
        form->edThrough->SetText(through);
        form->edQLen->SetText(len);
        form->btGo->Click();
    }
    // Calls action with the number of the ProcessMessages call, from 1, nested calls included.
    static void OnProcessMessages(std::function<void(int)> action) {
        headless::SetProcessMessagesHook([action] { action(headless::ProcessMessagesCalls()); });
    }
    std::string LocalSample(const std::vector<int64_t>& damaged) {
        std::vector<uint8_t> local = Peers::Sample();
        for (int64_t d : damaged) local[static_cast<size_t>(d)] ^= 0x5A;
        return WriteScratchFile("local.bin", local);
    }
    std::string LocalPrefix(size_t size) {
        const auto& sample = Peers::Sample();
        return WriteScratchFile(
            "prefix.bin",
            std::vector<uint8_t>(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(size)));
    }
};

TEST_F(CheckScan, LogsOneLinePerProbeAgainstNginxWithADamagedCopy) {
    const Peers& peers = Peers::Get();
    // Damage inside a window, on the last byte of one, just past one and on the first byte of the last.
    const std::vector<int64_t> damaged = {300005, 1200063, 1300064, 4100000};
    form->edLoc->SetText(LocalSample(damaged));
    PointAt(peers.NginxPort, "/files/sample.bin");
    std::vector<TCursor> cursors;
    OnProcessMessages([&](int) { cursors.push_back(Screen->Cursor()); });
    Scan("0", "100000", "64");

    EXPECT_EQ(Errors(), std::vector<std::string>());
    const auto expected = ExpectedLines(0, 100000, 64, peers.SampleSize, damaged);
    ASSERT_EQ(expected.size(), 42u);
    EXPECT_EQ(expected[3], "300000 error");
    EXPECT_EQ(expected[12], "1200000 error");
    EXPECT_EQ(expected[13], "1300000 ok");
    EXPECT_EQ(expected[41], "4100000 error");
    EXPECT_EQ(Log(), expected);
    // One chance for input per probe, with the hourglass up; the default cursor afterwards.
    EXPECT_EQ(headless::ProcessMessagesCalls(), 42);
    EXPECT_EQ(cursors, std::vector<TCursor>(42, crHourGlass));
    EXPECT_EQ(Screen->Cursor(), crDefault);
    // The bar runs from 0 to the file's size and shows the next offset, clamped.
    const auto bar = Bar();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.back(), (headless::ShownProgress{0, 4194304, 4194304}));
    EXPECT_EQ(form->pgs->Position(), 4200000);
    EXPECT_FALSE(form->cl.Connected());

    // A second scan appends below the first.
    Scan("4000000", "100000", "64");
    EXPECT_EQ(Log().size(), 44u);
    EXPECT_EQ(Log()[42], "4000000 ok");
}

TEST_F(CheckScan, AServerThatIgnoresRangeGivesAnErrorForEveryProbeButTheOneAtZero) {
    const Peers& peers = Peers::Get();
    form->edLoc->SetText(LocalSample({}));
    PointAt(peers.HttpPort, "/files/sample.bin");
    Scan("0", "500000", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>());
    std::vector<std::string> expected = {"0 ok"};
    for (int offset = 500000; offset < 4194304 - 64; offset += 500000)
        expected.push_back(std::to_string(offset) + " error");
    EXPECT_EQ(Log(), expected);
}

struct BoundaryCase {
    const char* from;
    const char* through;
    const char* len;
    std::vector<std::string> lines;
    int position;  // the bar's position afterwards
    int shown;     // as the bar shows it, clamped to 0..size
};

TEST_F(CheckScan, AWindowEndingAtTheEndOfTheFileIsNotProbed) {
    const BoundaryCase cases[] = {
        {"0", "468", "64", {"0 ok", "468 ok"}, 936, 936},  // 936 + 64 = 1000 is not probed
        {"935", "1", "64", {"935 ok"}, 936, 936},
        {"936", "10", "64", {}, 936, 936},
        {"5000", "10", "64", {}, 5000, 1000},
        {"0", "10", "1000", {}, 0, 0},  // a file as long as the probe
        {"0", "10", "2000", {}, 0, 0},  // a file shorter than the probe
    };
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.through + " " + c.len);
        Renew();
        form->edLoc->SetText(LocalPrefix(1000));
        PointAt(Peers::Get().NginxPort, "/files/sample.bin");
        Scan(c.from, c.through, c.len);
        EXPECT_EQ(Errors(), std::vector<std::string>());
        EXPECT_EQ(Log(), c.lines);
        EXPECT_EQ(headless::ProcessMessagesCalls(), static_cast<int>(c.lines.size()));
        EXPECT_EQ(form->pgs->Max(), 1000);
        EXPECT_EQ(form->pgs->Position(), c.position);
        EXPECT_EQ(Bar().back(), (headless::ShownProgress{0, 1000, c.shown}));
    }
}

TEST_F(CheckScan, ProbesAreCappedAt131072BytesWhileTheFieldKeepsItsText) {
    const Peers& peers = Peers::Get();
    // Past a 131072-byte window but inside a 200000-byte one; the last byte of a 131072-byte window.
    form->edLoc->SetText(LocalSample({131072 + 10, 1000000 + 131071}));
    PointAt(peers.NginxPort, "/files/sample.bin");
    Scan("0", "1000000", "200000");
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"0 ok", "1000000 error", "2000000 ok", "3000000 ok", "4000000 ok"}));
    EXPECT_EQ(form->edQLen->Text(), "200000");

    // The size test uses the capped length too.
    Scan("4063231", "1", "200000");  // 4194304 - 131073
    EXPECT_EQ(Log().back(), "4063231 ok");
    EXPECT_EQ(Log().size(), 6u);
}

TEST_F(CheckScan, StopEndsTheScanAfterTheProbeInProgressEvenWithAStepOfZero) {
    for (const int stopAt : {1, 5}) {
        SCOPED_TRACE(stopAt);
        Renew();
        form->edLoc->SetText(LocalSample({}));
        PointAt(Peers::Get().NginxPort, "/files/sample.bin");
        OnProcessMessages([&](int call) {
            if (call == stopAt) form->btStop->Click();
        });
        // Should the window never get its chance, the test stops the scan itself and fails.
        int probes = 0;
        form->cl.OnWork = [&](TObject*, TWorkMode, int64_t) {
            if (++probes > 50) form->btStop->Click();
        };
        Scan("1000", "0", "64");
        EXPECT_EQ(Errors(), std::vector<std::string>());
        EXPECT_EQ(Log(), std::vector<std::string>(static_cast<size_t>(stopAt), "1000 ok"));
        EXPECT_EQ(headless::ProcessMessagesCalls(), stopAt);
        EXPECT_EQ(form->StopFlag(), -1);
        EXPECT_EQ(form->pgs->Position(), 1000);
        EXPECT_EQ(Screen->Cursor(), crDefault);
    }
}

TEST_F(CheckScan, ClearsBothFlagsAtItsStart) {
    const std::string local = LocalSample({});
    form->edLoc->SetText(local);
    // A repair sets its flag even when it fails on its fields; Stop pressed while idle sets the other.
    form->edRLen->SetText("");
    form->btRepair->Click();
    ASSERT_EQ(form->RepairFlag(), -1);
    form->btStop->Click();
    ASSERT_EQ(form->StopFlag(), -1);
    headless::Reset();

    PointAt(Peers::Get().NginxPort, "/files/sample.bin");
    Scan("1000", "100000", "64");
    EXPECT_EQ(form->StopFlag(), 0);
    EXPECT_EQ(form->RepairFlag(), 0);
    EXPECT_EQ(Log().size(), 42u);  // not stopped after its first probe
    // With the repair flag clear, the client's progress reports leave the bar alone: it only
    // ever shows probe offsets, the last one clamped to the size.
    for (const auto& shown : Bar())
        EXPECT_TRUE(shown.Position % 1000 == 0 || shown.Position == shown.Max) << shown.Position;
}

struct FieldCase {
    const char* from;
    const char* through;
    const char* len;
    const char* report;  // the error report's text
};

TEST_F(CheckScan, ConvertsAndRefusesItsFieldsBeforeAnythingIsOpened) {
    const FieldCase cases[] = {
        {"x", "y", "z", "'x' is not a valid integer value."},  // in the order From, through, len
        {"0", "y", "z", "'y' is not a valid integer value."},
        {"0", "1", "", "'' is not a valid integer value."},
        {" 0", "1 ", "64", "'1 ' is not a valid integer value."},
        {"-1", "-1", "0", "\"From\" must be at least 0, not -1."},
        {"0", "-1", "64", "\"through\" must be at least 0, not -1."},
        {"0", "1", "0", "\"len\" must be at least 1, not 0."},
        {"0", "1", "-5", "\"len\" must be at least 1, not -5."},
        {"0", "1", "$FFFFFFFF", "\"len\" must be at least 1, not -1."},
        {"-2147483648", "0", "64", "\"From\" must be at least 0, not -2147483648."},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.report);
        Renew();
        // No such file: had it been opened first, the report would say so.
        form->edLoc->SetText(ScratchDir() + "/missing.bin");
        form->btStop->Click();
        const auto barBefore = Bar();
        Scan(c.from, c.through, c.len);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(form->StopFlag(), 0);
        EXPECT_EQ(Log(), std::vector<std::string>());
        EXPECT_EQ(Bar(), barBefore);
        EXPECT_EQ(Screen->Cursor(), crDefault);
    }
}

TEST_F(CheckScan, AMissingLocalFileCannotBeOpened) {
    const std::string path = ScratchDir() + "/missing.bin";
    form->edLoc->SetText(path);
    const auto barBefore = Bar();
    Scan("0", "1", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot open file " + path + "."});
    EXPECT_EQ(Log(), std::vector<std::string>());
    EXPECT_EQ(Bar(), barBefore);
}

struct ProbeFailureCase {
    const char* name;
    std::function<void(TForm1&)> change;  // typed after the second probe
    const char* report;
};

TEST_F(CheckScan, AFailedProbeEndsTheScanAndKeepsTheLinesSoFar) {
    const int unused = Peers::Get().ClosedPort;
    const int unanswered = Peers::Get().BlackholePort;
    const char* const timedOut = "Socket Error # 10060\nConnection timed out.";
    // Test-sized limits in place of the build's, only for the probe that waits for what never
    // comes: the two probes before it have the build's, as they must be answered however busy the
    // machine is.
    const auto waitBriefly = [](TForm1& f) {
        f.cl.ConnectTimeout = 400;
        f.cl.ReadTimeout = 400;
    };
    const ProbeFailureCase cases[] = {
        {"server closes in the head", [](TForm1& f) { f.edFile->SetText("/close-between/x"); },
         "Connection Closed Gracefully."},
        {"server closes mid-body", [](TForm1& f) { f.edFile->SetText("/close-mid-body/10/x"); },
         "Connection Closed Gracefully."},
        {"over-long head line", [](TForm1& f) { f.edFile->SetText("/long-line/16385/x"); },
         "Max line length exceeded."},
        {"port not a number", [](TForm1& f) { f.edPort->SetText("http"); },
         "'http' is not a valid integer value."},
        {"connection refused", [unused](TForm1& f) { f.edPort->SetText(std::to_string(unused)); },
         "Socket Error # 10061\nConnection refused."},
        {"server goes silent",
         [waitBriefly](TForm1& f) {
             waitBriefly(f);
             f.edFile->SetText("/silent/x");
         },
         timedOut},
        {"server stops mid-body",
         [waitBriefly](TForm1& f) {
             waitBriefly(f);
             f.edFile->SetText("/stall-mid-body/10/x");
         },
         timedOut},
        {"connect never answered",
         [waitBriefly, unanswered](TForm1& f) {
             waitBriefly(f);
             f.edPort->SetText(std::to_string(unanswered));
         },
         timedOut},
        {"receive fails", [](TForm1&) { os::FailCall(os::Call::SocketReceive, 1, 10054); },
         "Socket Error # 10054\nConnection reset by peer."},
        {"local file's size fails", [](TForm1&) { os::FailCall(os::Call::FileSize, 1, 1117); },
         "I/O error 1117."},
        {"local file's read fails", [](TForm1&) { os::FailCall(os::Call::FileRead, 1, 23); },
         "I/O error 23."},
    };
    for (const ProbeFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        os::ClearFaults();
        const std::string local = LocalSample({});
        form->edLoc->SetText(local);
        PointAt(Peers::Get().FaultPort, "/ok/files/sample.bin");
        OnProcessMessages([&](int call) {
            if (call == 2) c.change(*form);
        });
        Scan("0", "1000", "64");
        EXPECT_EQ(Errors(), std::vector<std::string>{c.report});
        EXPECT_EQ(Log(), (std::vector<std::string>{"0 ok", "1000 ok"}));
        EXPECT_EQ(headless::ProcessMessagesCalls(), 2);
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_FALSE(form->cl.Connected());
        EXPECT_TRUE(NobodyHolds(local));
    }
}

TEST_F(CheckScan, ANestedCheckOfTheSameFileIsRefusedAndTheScanGoesOn) {
    const std::string local = LocalSample({});
    form->edLoc->SetText(local);
    PointAt(Peers::Get().NginxPort, "/files/sample.bin");
    OnProcessMessages([&](int call) {
        if (call == 1) form->btGo->Click();
    });
    Scan("0", "1000000", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>{"Cannot open file " + local + "."});
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"0 ok", "1000000 ok", "2000000 ok", "3000000 ok", "4000000 ok"}));
}

TEST_F(CheckScan, StopInANestedCheckOfAnotherFileEndsBothScans) {
    const std::string outer = LocalSample({});
    const std::string inner = LocalPrefix(100000);
    form->edLoc->SetText(outer);
    PointAt(Peers::Get().NginxPort, "/files/sample.bin");
    std::vector<TCursor> afterNested;
    OnProcessMessages([&](int call) {
        if (call == 1) {
            form->edLoc->SetText(inner);
            form->edFrom->SetText("500");
            form->btGo->Click();
            afterNested.push_back(Screen->Cursor());
        } else if (call == 3) {
            form->btStop->Click();  // inside the nested scan, after its second probe
        }
    });
    Scan("0", "1000", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Log(), (std::vector<std::string>{"0 ok", "500 ok", "1500 ok"}));
    // The nested job put the cursor back although the outer scan still ran.
    EXPECT_EQ(afterNested, std::vector<TCursor>{crDefault});
}

TEST_F(CheckScan, AnOffsetThatWouldPassTheLargest32BitOneEndsTheScanNormally) {
    form->edLoc->SetText(LocalPrefix(1000));
    PointAt(Peers::Get().NginxPort, "/files/sample.bin");
    Scan("1", "2147483647", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Log(), std::vector<std::string>{"1 ok"});
    EXPECT_EQ(headless::ProcessMessagesCalls(), 1);
    EXPECT_EQ(Bar().back(), (headless::ShownProgress{0, 1000, 1000}));
}

TEST_F(CheckScan, AFileOfTheLargest32BitSizeIsCheckedUpToItsEnd) {
    const std::string local = SparseFile("top.bin", 2147483647u);
    form->edLoc->SetText(local);
    PointAt(Peers::Get().FaultPort, "/zeros/top.bin");
    Scan("2147483582", "100", "64");  // 2147483647 - 65: the last window that is probed
    Scan("2147483583", "100", "64");
    EXPECT_EQ(Errors(), std::vector<std::string>());
    EXPECT_EQ(Log(), std::vector<std::string>{"2147483582 ok"});
    EXPECT_EQ(form->pgs->Max(), 2147483647);
    std::filesystem::remove(local);
}

TEST_F(CheckScan, RefusesLocalFilesOf2GiBOrMoreBeforeTheBarOrAFetch) {
    for (const uintmax_t size : {uintmax_t{2147483648u}, uintmax_t{4294967296u + 64u}}) {
        SCOPED_TRACE(size);
        Renew();
        const std::string local = SparseFile("huge.bin", size);
        form->edLoc->SetText(local);
        // Had it fetched, the report would be a refused connection.
        PointAt(Peers::Get().ClosedPort, "/files/sample.bin");
        const auto barBefore = Bar();
        Scan("0", "1000", "64");
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{"The local file holds " + std::to_string(size) +
                                           " bytes; files of 2147483648 bytes or more cannot be checked."});
        EXPECT_EQ(Bar(), barBefore);
        EXPECT_EQ(Log(), std::vector<std::string>());
        EXPECT_EQ(Screen->Cursor(), crDefault);
        EXPECT_TRUE(NobodyHolds(local));
        std::filesystem::remove(local);
    }
}

}  // namespace
