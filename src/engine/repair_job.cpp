// The repair: one range fetched once, compared as it arrives, and only its differing bytes written
// once it has arrived whole as the exact answer.
#include "engine/repair_job.h"

#include "engine/fetch/range_client.h"
#include "engine/fetch/server_copy.h"
#include "engine/local/diff_patch.h"
#include "engine/local/local_file.h"
#include "rtl/sysutils.h"

namespace engine {
RepairResult RunRepair(const JobSettings& settings, const std::string& path, int64_t start, int64_t length,
                       const JobEvents& events) {
    if (start < 0) throw Exception("the repair cannot start before byte 0 (" + IntToStr(start) + ")");
    if (length < 1) throw Exception("the repair's length must be at least 1 byte, not " + IntToStr(length));
    LocalFile local(path, LocalFile::Access::ReadWrite, LocalFile::Sharing::Exclusive);
    const int64_t localSize = local.Size();
    const int64_t last = start + length - 1;
    // The local file is patched in place, never extended.
    if (last >= localSize)
        throw Exception("the range " + IntToStr(start) + "-" + IntToStr(last) +
                        " ends past the end of the local file (" + IntToStr(localSize) +
                        " bytes); the local file is unchanged");

    ServerCopy copy(settings.Address, RouteOf(settings), events.Notice);
    RangeClient client(copy, ClientSettingsOf(settings));
    DiffCollector diff(local, start, length);
    if (events.Progress) events.Progress(0, length);
    const int64_t serverSize = client.Fetch(start, last, [&](const uint8_t* data, size_t count) {
        diff.Feed(data, count);
        if (events.Progress) events.Progress(diff.Received(), length);
    });
    if (const auto& stop = diff.Stopped())
        throw Exception(LocalFileStopped(local, *stop, "during the repair").Message() +
                        "; the local file is unchanged");
    if (serverSize >= 0 && serverSize != localSize && events.Notice)
        events.Notice("the server's copy holds " + IntToStr(serverSize) + " bytes, the local file " +
                      IntToStr(localSize));
    try {
        diff.Apply(local, {});
    } catch (const ELocalFileError& failure) {
        throw Exception(failure.Message() + "; the differing bytes before byte " + IntToStr(diff.FailedAt()) +
                        " were written, the others were not");
    }
    local.RequireStillAtPath();
    local.Close();
    return RepairResult{start, last, diff.Differing(), client.BytesFetched(), serverSize, localSize};
}

}  // namespace engine
