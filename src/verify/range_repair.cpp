// The range repair: fetches one range of the server's file and writes it over the same range of
// the local file, in place, counting the bytes that differed.
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "Unit1.h"
#include "engine/response_head.h"
#include "rtl/byte_file.h"
#include "rtl/exception.h"
#include "rtl/io_error.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "verify/field_checks.h"

namespace {

// The local stretch is read, compared and written back in blocks of this size; the outcome is
// that of going byte by byte.
constexpr int64_t kPatchBlock = 1 << 20;

// The bytes of a block that differ from the fetched ones, among the first count.
int64_t CountDifferences(const uint8_t* local, const uint8_t* fetched, int64_t count) {
    int64_t differing = 0;
    for (int64_t i = 0; i < count; ++i) differing += local[i] != fetched[i] ? 1 : 0;
    return differing;
}

// Writes count fetched bytes over the local file at offset, counting those that differ, with the
// outcome of going byte by byte: on a failure, the bytes before it are written and counted (and
// the byte whose write failed is counted too) before the failure is raised; at the end of the
// file, the bytes up to it are, then "Read beyond end of file". written is kept up to date with
// the count of bytes written, also when the block fails.
void PatchBlock(TByteFile& local, int64_t offset, const uint8_t* incoming, int64_t count, uint8_t* oldBytes,
                int64_t& differing, int64_t& written) {
    written = 0;
    local.Seek(offset);
    int64_t got = 0;
    std::optional<EInOutError> readFailure;
    try {
        got = local.ReadBlock(oldBytes, count);
    } catch (const EInOutError& failure) {
        got = local.BytesRead();
        readFailure = failure;
    }
    local.Seek(offset);
    try {
        local.WriteBlock(incoming, got);
    } catch (const EInOutError&) {
        written = local.BytesWritten();
        differing += CountDifferences(oldBytes, incoming, std::min(written + 1, got));
        throw;
    }
    written = got;
    differing += CountDifferences(oldBytes, incoming, got);
    if (readFailure) throw *readFailure;
    if (got < count) throw EInOutError(kIoReadBeyondEnd);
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
    TByteFile local;
    local.Assign(path);
    local.Reset();
    TMemoryStream fetched;
    int64_t DiffCount = 0;
    // However the repair ends: the fetched range is given back (it is not held while the count
    // waits for its "OK"), the cursor restored, and then the count shown.
    const ScopeExit finish([&] {
        fetched.Release();
        Screen->SetCursor(crDefault);
        if (DiffCount > 0) ShowMessage(IntToStr(DiffCount) + " errors");
    });
    // A repair that fails closes the file before that, and a failure to close is not reported
    // over the first one. A repair that ends well reports it (the Close below).
    const ScopeFail closeQuietly([&] {
        try {
            local.Close();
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

    // The whole range is held once: room for it is made before the read.
    try {
        fetched.Reserve(RLen);
    } catch (const std::bad_alloc&) {
        throw Exception("There is not enough memory to hold a range of " + IntToStr(RLen) + " bytes");
    }
    TResponseHead head;
    try {
        FetchRange(fetched, RStart, RLen, &head);
    } catch (const std::exception&) {
        // A failed fetch is judged by its length alone.
    }
    if (fetched.Size() != RLen) throw Exception("Size mismatch");
    // Only the requested range is ever written over the local file.
    if (const auto problem = RangeAnswerProblem(head, RStart, last))
        throw Exception(*problem + "; the local file is unchanged");

    pgs->SetPosition(0);
    std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(kPatchBlock, RLen)));
    for (int64_t done = 0; done < RLen;) {
        const int64_t want = std::min<int64_t>(kPatchBlock, RLen - done);
        int64_t written = 0;
        // A block that fails part of the way still shows the bytes it wrote.
        const ScopeFail showWritten([&] { pgs->SetPosition(static_cast<int32_t>(done + written)); });
        PatchBlock(local, RStart + done, fetched.Memory() + done, want, block.data(), DiffCount, written);
        done += written;
        pgs->SetPosition(static_cast<int32_t>(done));
        Application->PaintWhileBusy();
    }
    local.Close();
}
