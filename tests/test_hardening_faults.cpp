// Faults of peers and processes: a long scan leaves nothing behind, a range the server never
// sends costs no memory, a repair killed in the middle of its patch leaves no byte that is neither
// old nor new, a dribbling server gives exact bytes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "support/peers.h"
#include "support/scratch.h"
#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"

#if defined(__SANITIZE_ADDRESS__)
#define TESSALY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSALY_ASAN 1
#endif
#endif
#ifdef TESSALY_ASAN
// The sanitizer's count of heap bytes in use (its allocator_interface.h, which g++ does not ship).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;  // the directory's own descriptor counts each time alike
}

// Heap bytes in use: the sanitizer's own count in the sanitizer build, the C library's otherwise.
size_t HeapBytesInUse() {
#ifdef TESSALY_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The most memory the process has held at once, in bytes.
int64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

std::unique_ptr<TForm1> NewForm(int port, const std::string& path, const std::string& localFile) {
    auto form = std::make_unique<TForm1>();
    form->Create();
    form->edConnect->SetText("127.0.0.1");
    form->edHost->SetText("localhost");
    form->edPort->SetText(std::to_string(port));
    form->edFile->SetText(path);
    form->edLoc->SetText(localFile);
    return form;
}

std::vector<std::string> LogOf(const TForm1& form) {
    std::vector<std::string> lines;
    for (int i = 0; i < form.mLog->LinesCount(); ++i) lines.push_back(form.mLog->Line(i));
    return lines;
}

class Faults : public testing::Test {
protected:
    void SetUp() override { headless::Reset(); }
    void TearDown() override { headless::Reset(); }
};

TEST_F(Faults, TenThousandProbesLeaveNoDescriptorOrMemoryBehind) {
    const Peers& peers = Peers::Get();
    // 4000000 bytes probed every 400 with 64: offsets 0 to 3999600, ten thousand probes.
    const std::vector<uint8_t> local(Peers::Sample().begin(), Peers::Sample().begin() + 4000000);
    const std::string file = WriteScratchFile("local.bin", local);
    const auto scan = [&](const char* from) {
        auto form = NewForm(peers.NginxPort, "/files/sample.bin", file);
        // The headless bar keeps every state it was shown in for tests; a bar that keeps nothing
        // leaves only the program's own memory to count.
        form->pgs->SetPeer(std::make_unique<TControlPeer>());
        form->edFrom->SetText(from);
        form->edThrough->SetText("400");
        form->edQLen->SetText("64");
        form->btGo->Click();
        return form->mLog->LinesCount();
    };
    // The first scan meets every one-time allocation (the resolver, the stream's first growth).
    ASSERT_EQ(scan("3998800"), 3);
    ASSERT_TRUE(headless::Texts("error").empty()) << headless::Texts("error").front();

    const int descriptorsBefore = OpenDescriptors();
    const size_t heapBefore = HeapBytesInUse();
    const int probes = scan("0");
    const size_t heapAfter = HeapBytesInUse();
    const int descriptorsAfter = OpenDescriptors();

    ASSERT_TRUE(headless::Texts("error").empty()) << headless::Texts("error").front();
    EXPECT_EQ(probes, 10000);
    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
    // One byte kept per probe would be ten thousand; a little room is left for the allocator.
    EXPECT_LE(heapAfter, heapBefore + 4096) << "before " << heapBefore << ", after " << heapAfter;
}

TEST_F(Faults, ARangeFarBeyondTheServersFileCostsOnlyTheBytesThatCame) {
    const Peers& peers = Peers::Get();
    const std::vector<uint8_t> old(1000, 0x5A);
    const std::string file = WriteScratchFile("local.bin", old);
    auto form = NewForm(peers.NginxPort, "/files/sample.bin", file);
    form->edRStart->SetText("0");
    form->edRLen->SetText("2147483647");  // the server sends its 4 MiB and closes
    const int64_t peakBefore = PeakResidentBytes();
    form->btRepair->Click();
    EXPECT_EQ(headless::Texts("error"), std::vector<std::string>{"Size mismatch."});
    EXPECT_EQ(ReadWholeFile(file), old);
    // Holding the whole range would take 2 GiB; the sanitizer's shadow of the repair's
    // reservation alone takes a quarter of one.
    EXPECT_LT(PeakResidentBytes() - peakBefore, int64_t{512} << 20);
}

// Watches the repair's progress bar in a child process: the bar runs to the range's length while
// the range is fetched, is set back to 0 when the patch begins, and then follows the patch.
// Tells the parent through a pipe when the patch begins, and kills its own process at a chosen
// moment.
class RepairWatch : public TControlPeer {
public:
    enum class KillAt { Never, HalfFetched, PatchedBytes };
    RepairWatch(int notify, KillAt killAt, int patchedBytes)
        : notify_(notify), killAt_(killAt), patchedBytes_(patchedBytes) {}

    void ShowProgress(int /*min*/, int max, int position) override {
        if (!fetched_) {
            if (killAt_ == KillAt::HalfFetched && max > 0 && position >= max / 2) raise(SIGKILL);
            fetched_ = max > 0 && position == max;
            return;
        }
        if (!patching_) {
            patching_ = position == 0;
            if (patching_) {
                const char began = 'p';
                if (write(notify_, &began, 1) != 1) _exit(4);
            }
            return;
        }
        if (killAt_ == KillAt::PatchedBytes && position >= patchedBytes_) raise(SIGKILL);
    }

private:
    int notify_;
    KillAt killAt_;
    int patchedBytes_;
    bool fetched_ = false;
    bool patching_ = false;
};

TEST_F(Faults, ARepairKilledInTheMiddleOfItsPatchLeavesOnlyOldOrNewBytes) {
    const Peers& peers = Peers::Get();
    const std::vector<uint8_t>& served = Peers::Sample();
    // Every local byte differs from the server's, inside the range and outside it.
    std::vector<uint8_t> old(served);
    for (uint8_t& byte : old) byte ^= 0x5A;
    constexpr int kStart = 100000;
    constexpr int kLength = 4000000;

    struct Moment {
        const char* name;
        RepairWatch::KillAt killAt;
        int patchedBytes;       // KillAt::PatchedBytes: once the patch has gone this far
        int delayMicroseconds;  // KillAt::Never: the parent kills this long after the patch began
    };
    const Moment moments[] = {
        {"half fetched", RepairWatch::KillAt::HalfFetched, 0, 0},
        {"a quarter patched", RepairWatch::KillAt::PatchedBytes, kLength / 4, 0},
        {"half patched", RepairWatch::KillAt::PatchedBytes, kLength / 2, 0},
        {"as the patch begins", RepairWatch::KillAt::Never, 0, 0},
        {"200 us into the patch", RepairWatch::KillAt::Never, 0, 200},
        {"1 ms into the patch", RepairWatch::KillAt::Never, 0, 1000},
        {"3 ms into the patch", RepairWatch::KillAt::Never, 0, 3000},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        const std::string file = WriteScratchFile("local.bin", old);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            headless::Reset();
            auto form = NewForm(peers.NginxPort, "/files/sample.bin", file);
            form->edRStart->SetText(std::to_string(kStart));
            form->edRLen->SetText(std::to_string(kLength));
            form->pgs->SetPeer(std::make_unique<RepairWatch>(pipeFds[1], moment.killAt, moment.patchedBytes));
            form->btRepair->Click();
            _exit(headless::Texts("error").empty() ? 0 : 3);
        }
        close(pipeFds[1]);
        pollfd began{pipeFds[0], POLLIN, 0};
        char byte = 0;
        if (poll(&began, 1, 120000) == 1 && read(pipeFds[0], &byte, 1) == 1 &&
            moment.killAt == RepairWatch::KillAt::Never) {
            std::this_thread::sleep_for(std::chrono::microseconds(moment.delayMicroseconds));
            kill(child, SIGKILL);
        }
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A repair that ended before the kill must have ended well.
        if (!WIFSIGNALED(status)) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the repair failed";
        }

        const std::vector<uint8_t> now = ReadWholeFile(file);
        ASSERT_EQ(now.size(), old.size());
        size_t renewed = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            const bool inside = i >= kStart && i < static_cast<size_t>(kStart) + kLength;
            if (inside && now[i] == served[i]) {
                ++renewed;
            } else if (now[i] != old[i]) {
                ADD_FAILURE() << "byte " << i
                              << (inside ? " is neither old nor new" : " outside the range changed");
                break;
            }
        }
        if (moment.killAt == RepairWatch::KillAt::HalfFetched) {
            EXPECT_EQ(renewed, 0u);
        }
        if (moment.killAt == RepairWatch::KillAt::PatchedBytes) {
            EXPECT_GE(renewed, static_cast<size_t>(moment.patchedBytes));
        }
    }
}

TEST_F(Faults, ADribblingServerStillGivesTheExactBytesToAWholeScan) {
    const Peers& peers = Peers::Get();
    // Probes of 300 bytes at 1000, 51000, 101000 and 151000; the third is damaged.
    std::vector<uint8_t> local(Peers::Sample().begin(), Peers::Sample().begin() + 151301);
    local[101000 + 299] ^= 0x01;
    auto form = NewForm(peers.FaultPort, "/dribble/files/sample.bin", WriteScratchFile("local.bin", local));
    form->edFrom->SetText("1000");
    form->edThrough->SetText("50000");
    form->edQLen->SetText("300");
    form->btGo->Click();
    EXPECT_TRUE(headless::Texts("error").empty()) << headless::Texts("error").front();
    EXPECT_EQ(LogOf(*form), (std::vector<std::string>{"1000 ok", "51000 ok", "101000 error", "151000 ok"}));
}

}  // namespace
