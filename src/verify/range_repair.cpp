// The range repair: fetches one range of the server's file and writes it over the same range of
// the local file, in place, counting the bytes that differed. The fetched bytes are compared with
// the local ones as they arrive and only those that differ are kept; once the whole range has
// come as the exact answer, only they are written. The outcome is that of writing every byte.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "Unit1.h"
#include "engine/http/response_head.h"
#include "engine/local/diff_patch.h"
#include "engine/local/local_file.h"
#include "rtl/exception.h"
#include "rtl/io_error.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "verify/field_checks.h"

using engine::DiffCollector;
using engine::ELocalFileError;
using engine::LocalFile;
using engine::LocalStop;
using engine::RangeAnswerProblem;

namespace {

// The local stretch is read in blocks of this size as the range arrives, and the bar and the
// window follow the patch block by block.
constexpr int64_t kPatchBlock = 1 << 20;

// The bar during the patch: set at each block's end the writing has passed, and at the end of
// the bytes compared, with the window painted each time.
class PatchProgress {
public:
    PatchProgress(TProgressBar& bar, int64_t end) : bar_(bar), end_(end) {}

    void Reached(int64_t done) {
        for (; next_ <= done && next_ < end_; next_ += kPatchBlock) Show(next_);
        if (done >= end_ && !ended_) {
            ended_ = true;
            Show(end_);
        }
    }

private:
    void Show(int64_t position) {
        bar_.SetPosition(static_cast<int32_t>(position));
        Application->PaintWhileBusy();
    }

    TProgressBar& bar_;
    const int64_t end_;
    int64_t next_ = kPatchBlock;
    bool ended_ = false;
};

// The local file, with the runtime's input/output error for a failure to open it.
std::unique_ptr<LocalFile> OpenLocal(const std::string& path) {
    try {
        return std::make_unique<LocalFile>(path, LocalFile::Access::ReadWrite);
    } catch (const ELocalFileError& failure) {
        throw EInOutError(failure.IoCode);
    }
}

}  // namespace

void TForm1::clWork(TObject* /*Sender*/, TWorkMode /*AWorkMode*/, int64_t AWorkCount) {
    if (repairFlag == 0) return;
    pgs->SetPosition(
        static_cast<int32_t>(std::min<int64_t>(AWorkCount, std::numeric_limits<int32_t>::max())));
    // Bytes that come in small pieces close together keep every wait short: the window paints here.
    Application->PaintWhileBusy();
}

void TForm1::btRepairClick(TObject* /*Sender*/) {
    const std::string path = edLoc->Text();
    // An empty name would mean standard input to the file routines; there is nothing to patch.
    if (path.empty()) throw Exception("No local file is named in \"Local file to check\"");
    const std::unique_ptr<LocalFile> local = OpenLocal(path);
    std::optional<DiffCollector> diff;
    int64_t DiffCount = 0;
    // However the repair ends: the differing bytes are given back (they are not held while the
    // count waits for its "OK"), the cursor restored, and then the count shown.
    const ScopeExit finish([&] {
        if (diff) diff->Release();
        Screen->SetCursor(crDefault);
        if (DiffCount > 0) ShowMessage(IntToStr(DiffCount) + " errors");
    });
    // A repair that fails closes the file before that, and a failure to close is not reported
    // over the first one. A repair that ends well reports it (the Close below).
    const ScopeFail closeQuietly([&] {
        try {
            local->Close();
        } catch (...) {
        }
    });
    Screen->SetCursor(crHourGlass);
    repairFlag = -1;
    const int32_t RStart = StrToInt(edRStart->Text());
    const int32_t RLen = StrToInt(edRLen->Text());
    RequireAtLeast("Start", RStart, 0);
    RequireAtLeast("Len", RLen, 1);
    const int64_t last = static_cast<int64_t>(RStart) + RLen - 1;
    if (last > std::numeric_limits<int32_t>::max())
        throw Exception("The range from " + IntToStr(RStart) + " of " + IntToStr(RLen) +
                        " bytes would end past byte 2147483647");
    pgs->SetMin(0);
    pgs->SetMax(RLen);
    pgs->SetPosition(0);
    // The fetch's own refusal would be discarded with its other failures; this one is shown.
    RequireRequestText("Filename on server", edFile->Text());
    RequireRequestText("Host", edHost->Text());

    diff.emplace(*local, RStart, RLen, static_cast<size_t>(kPatchBlock));
    TResponseHead head;
    bool outOfMemory = false;
    uint8_t firstByte = 0;  // the server's first byte of the range
    try {
        FetchRange(
            [&](const uint8_t* data, size_t count) {
                if (diff->Received() == 0) firstByte = data[0];
                try {
                    diff->Feed(data, count);
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                    throw;
                }
            },
            RStart, RLen, &head);
    } catch (const std::exception&) {
        // A failed fetch is judged by its length alone.
    }
    if (outOfMemory)
        throw Exception("There is not enough memory to hold the differing bytes of a range of " +
                        IntToStr(RLen) + " bytes");
    if (!diff->Complete()) throw Exception("Size mismatch");
    // Only the requested range is ever written over the local file.
    if (const auto problem = RangeAnswerProblem(head, RStart, last))
        throw Exception(*problem + "; the local file is unchanged");

    pgs->SetPosition(0);
    const std::optional<LocalStop> stopped = diff->Stopped();
    const int64_t compared = (stopped ? stopped->Offset : RStart + static_cast<int64_t>(RLen)) - RStart;
    PatchProgress progress(*pgs, compared);
    // A range that agrees is written all the same, each byte with its own value: its first byte
    // stands for them, so the file shows it has been repaired (its time changes).
    if (diff->Differing() == 0 && compared > 0) {
        try {
            local->WriteAt(RStart, &firstByte, 1);
        } catch (const ELocalFileError& failure) {
            throw EInOutError(failure.IoCode);
        }
    }
    try {
        diff->Apply(*local, [&](int64_t done) { progress.Reached(done); });
    } catch (const ELocalFileError& failure) {
        // The bytes from the failed write up to the next differing one hold the server's values
        // already: the file is as if the patch had stopped at that next byte, which is counted as
        // the byte whose write failed, and the bar shows the bytes before it.
        const int64_t next = diff->NextDiffering(diff->FailedAt());
        const int64_t stoppedAt = next >= 0 ? next : diff->FailedAt();
        DiffCount = diff->DifferingBefore(stoppedAt) + (diff->Differs(stoppedAt) ? 1 : 0);
        pgs->SetPosition(static_cast<int32_t>(stoppedAt - RStart));
        throw EInOutError(failure.IoCode);
    }
    DiffCount = diff->Differing();
    // Where the local file ended or could not be read, the bytes before were written.
    if (stopped) throw EInOutError(stopped->IoCode);
    try {
        local->Close();
    } catch (const ELocalFileError& failure) {
        throw EInOutError(failure.IoCode);
    }
}
