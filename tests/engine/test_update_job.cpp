// The mend as an update to a new version, against nginx serving the new versions of the edits
// table (tests/fixtures/version_edits.py) with their control files: a write that fails at any
// point of an update, moves included, then a second run that finishes it from where the file
// stands, fetching little more than the edit needs and saying that it finishes an update; and the
// server's copy built into a new file, renamed into place only once it is not shown wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mend_job.h"
#include "rtl/os_faults.h"
#include "rtl/os_file.h"
#include "rtl/os_folder.h"
#include "support/peers.h"
#include "support/scratch.h"

using namespace engine;

namespace {

constexpr int64_t kKiB = 1024;

std::string EditsDir() {
    const char* dir = std::getenv("TESSALY_VERSION_EDITS");
    return dir == nullptr ? std::string() : HostPath(dir);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
    bool exists = false;
    return os::EntryExists(path, exists) == 0 && exists;
}

// Serves an edit's new version, or other bytes under its name with its control file, from nginx.
struct Served {
    std::string Name;
    std::vector<uint8_t> Old, New;
    JobSettings Settings;
    MendOptions Options;

    explicit Served(const std::string& name, const std::string& as = "") : Name(name) {
        Old = ReadWholeFile(EditsDir() + "/" + name + ".old");
        New = ReadWholeFile(EditsDir() + "/" + name + ".new");
        const Peers& peers = Peers::Get();
        const std::string folder = peers.ServedDir + "/update-job";
        os::MakeFolder(folder);
        const std::string served = as.empty() ? name : as;
        WriteFile(folder + "/" + served + ".new", New);
        WriteFile(folder + "/" + served + ".new.zsync",
                  ReadWholeFile(EditsDir() + "/" + name + ".new.zsync"));
        const std::string base =
            "http://127.0.0.1:" + std::to_string(peers.NginxPort) + "/update-job/" + served;
        Settings.Address = ParseUrl(base + ".new");
        Options.ZsyncUrl = ParseUrl(base + ".new.zsync");
    }
};

struct MendRun {
    MendResult Result;
    std::vector<std::string> Notices;
};

MendRun Mend(const Served& served, const std::string& path, const MendOptions& options) {
    MendRun run;
    MendEvents events;
    events.Job.Notice = [&](const std::string& line) { run.Notices.push_back(line); };
    run.Result = RunMend(served.Settings, path, options, events);
    return run;
}

bool Said(const MendRun& run, const std::string& start) {
    for (const std::string& line : run.Notices)
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

TEST(UpdateJob, AWriteThatFailsAnywhereIsFinishedByTheNextRun) {
    for (const std::string name : {"insertion", "moved_back", "swapped", "zeros"}) {
        SCOPED_TRACE(name);
        const Served served(name);
        const std::string path = ScratchDir() + "/" + name + ".bin";
        WriteFile(path, served.Old);
        const int64_t whole = Mend(served, path, served.Options).Result.BytesFetched;
        ASSERT_EQ(ReadWholeFile(path), served.New);
        int failures = 0, finishing = 0;
        for (int nth = 1;; ++nth) {
            WriteFile(path, served.Old);
            os::FailCall(os::Call::FileWrite, nth, os::kErrorDiskFull, 777);
            bool failed = false;
            try {
                Mend(served, path, served.Options);
            } catch (const Exception&) {
                failed = true;
            }
            const bool met = os::FaultMet(os::Call::FileWrite);
            os::ClearFaults();
            if (!met) break;
            EXPECT_TRUE(failed) << "write " << nth << " failed and the mend went on";
            ++failures;
            const bool halfMoved = Exists(path + ".tessaly-update");
            const MendRun again = Mend(served, path, served.Options);
            EXPECT_EQ(again.Result.Verdict, MendVerdict::Verified) << "after write " << nth << " failed";
            EXPECT_TRUE(ReadWholeFile(path) == served.New) << "after write " << nth << " failed";
            // What a stop can cost: the piece held to free a cycle (the swap's 512 KiB), or 64 KiB of
            // a piece that moves less than that along itself.
            EXPECT_LE(again.Result.BytesFetched, whole + 576 * kKiB) << "after write " << nth << " failed";
            EXPECT_EQ(Said(again, "finishing an update of "), halfMoved)
                << "after write " << nth << " failed";
            EXPECT_FALSE(Exists(path + ".tessaly-update"));
            finishing += halfMoved;
        }
        EXPECT_GE(failures, 5);
        EXPECT_GE(finishing, 1) << "no write failed while the blocks moved";
    }
}

TEST(UpdateJob, ANewFileIsRenamedIntoPlaceOnlyOnceNotShownWrong) {
    const Served served("swapped");
    const std::string dir = ScratchDir();
    const std::string old = dir + "/old.bin";
    WriteFile(old, served.Old);
    // --output: built from the old file, which is left as it was.
    MendOptions output = served.Options;
    output.Output = dir + "/new.bin";
    const MendRun built = Mend(served, old, output);
    EXPECT_EQ(built.Result.Verdict, MendVerdict::Verified);
    EXPECT_TRUE(built.Result.NewFile);
    EXPECT_TRUE(ReadWholeFile(dir + "/new.bin") == served.New);
    EXPECT_TRUE(ReadWholeFile(old) == served.Old);
    EXPECT_FALSE(Exists(dir + "/new.bin.tessaly-part"));
    EXPECT_EQ(built.Result.ReusedFromSeeds, 0);
    EXPECT_GE(built.Result.ReusedFromLocal, static_cast<int64_t>(served.New.size()) - 8 * kKiB);

    // A file that is not there, made from a seed.
    MendOptions seeded = served.Options;
    seeded.Seeds = {old};
    const MendRun made = Mend(served, dir + "/made.bin", seeded);
    EXPECT_EQ(made.Result.Verdict, MendVerdict::Verified);
    EXPECT_TRUE(ReadWholeFile(dir + "/made.bin") == served.New);
    EXPECT_GE(made.Result.ReusedFromSeeds, static_cast<int64_t>(served.New.size()) - 8 * kKiB);

    // The server's copy is not what the control file describes: a byte changed in a block the edit
    // needs fetched (at the swap's first edge). The fetched block fails its check, so nothing of it
    // is written, and the control file named stops the mend; the new file is left under the part's
    // name, and no file of the final name is made.
    std::vector<uint8_t> changed = served.New;
    changed[300500] ^= 1;
    Served other("swapped", "changed");
    WriteFile(Peers::Get().ServedDir + "/update-job/changed.new", changed);
    // Its URL line names the file it describes, which would be a mirror of the right bytes: it
    // names the changed copy instead (a name of the same length, so the table stays in place).
    std::vector<uint8_t> control = ReadWholeFile(Peers::Get().ServedDir + "/update-job/changed.new.zsync");
    const std::string line = "\nURL: swapped.new\n";
    const auto at = std::search(control.begin(), control.end(), line.begin(), line.end());
    ASSERT_NE(at, control.end());
    std::copy_n(std::string("\nURL: changed.new\n").begin(), line.size(), at);
    WriteFile(Peers::Get().ServedDir + "/update-job/changed.new.zsync", control);
    MendOptions wrong = other.Options;
    wrong.Output = dir + "/wrong.bin";
    try {
        Mend(other, old, wrong);
        ADD_FAILURE() << "a control file of another copy was taken";
    } catch (const Exception& refused) {
        EXPECT_NE(refused.Message().find("is not the one it describes"), std::string::npos)
            << refused.Message();
    }
    EXPECT_FALSE(Exists(dir + "/wrong.bin"));
    EXPECT_TRUE(Exists(dir + "/wrong.bin.tessaly-part"));
}

}  // namespace
