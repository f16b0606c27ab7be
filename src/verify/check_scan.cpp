// The check scan: probes the local file against the server's copy, one range request per probe,
// one log line per probe.
#include <algorithm>
#include <cstring>
#include <limits>

#include "Unit1.h"
#include "rtl/exception.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"
#include "verify/field_checks.h"

namespace {

// The compare buffers exist once for the whole process, so a probe allocates nothing to compare;
// the probe length is capped at their size.
uint8_t bufLocal[TForm1::MaxProbeLength];
uint8_t bufRemote[TForm1::MaxProbeLength];

constexpr int64_t kLargestOffset = std::numeric_limits<int32_t>::max();

}  // namespace

void TForm1::btStopClick(TObject* /*Sender*/) { stopFlag = -1; }

void TForm1::btGoClick(TObject* /*Sender*/) {
    stopFlag = 0;
    repairFlag = 0;  // progress reports of the client leave the bar alone during a check
    int32_t From = StrToInt(edFrom->Text());
    const int32_t Step = StrToInt(edThrough->Text());
    int32_t ProbeLen = StrToInt(edQLen->Text());
    RequireAtLeast("From", From, 0);
    RequireAtLeast("through", Step, 0);
    RequireAtLeast("len", ProbeLen, 1);
    if (ProbeLen > MaxProbeLength) ProbeLen = MaxProbeLength;

    TFileStream local(edLoc->Text(), fmOpenRead | fmShareExclusive);
    TMemoryStream fetched;
    const int64_t startSize = local.Size();
    if (startSize > kLargestOffset)
        throw Exception("The local file holds " + IntToStr(startSize) +
                        " bytes; files of 2147483648 bytes or more cannot be checked");
    pgs->SetMin(0);
    pgs->SetMax(static_cast<int32_t>(startSize));
    pgs->SetPosition(From);
    Screen->SetCursor(crHourGlass);
    const ScopeExit restoreCursor([] { Screen->SetCursor(crDefault); });
    for (;;) {
        // The file is held without sharing, so its size is the one the scan started with;
        // it is read again all the same, before every probe.
        const int64_t size = local.Size();
        if (From >= size - ProbeLen) break;
        // Should another program grow the file past 2 GiB meanwhile, a probe whose last byte
        // would pass the largest 32-bit offset is still never made.
        if (From > kLargestOffset - ProbeLen + 1) break;
        fetched.Clear();
        fetched.SetPosition(0);
        FetchRange(fetched, From, ProbeLen);
        fetched.SetPosition(0);
        local.SetPosition(From);
        local.Read(bufLocal, ProbeLen);
        fetched.Read(bufRemote, ProbeLen);
        const bool same = std::memcmp(bufLocal, bufRemote, static_cast<size_t>(ProbeLen)) == 0;
        mLog->LinesAdd(IntToStr(From) + (same ? " ok" : " error"));
        // An offset past the largest 32-bit one is never probed, nor a wrapped one: the next
        // offset stops there, and since no file the scan takes is that large, the size test
        // then ends the scan as at the end of the file.
        From = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(From) + Step, kLargestOffset));
        pgs->SetPosition(From);
        Application->ProcessMessages();
        if (stopFlag != 0) break;
    }
}
