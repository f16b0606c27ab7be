// The command line's repair: one range fetched once and written over the local file, only the
// bytes that differ, and only once the whole range has arrived as the exact answer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/job_settings.h"

namespace engine {
struct RepairResult {
    int64_t First = 0;
    int64_t Last = 0;  // inclusive
    int64_t Differing = 0;
    int64_t BytesFetched = 0;
    int64_t ServerSize = -1;  // as the answer tells it; -1 when it does not
    int64_t LocalSize = 0;
    // The local file is shorter or longer than the server's copy: it still differs from it.
    bool SizesDiffer() const { return ServerSize >= 0 && ServerSize != LocalSize; }
};

// Fails (an Exception with the message a user reads) when the repair cannot be made; the local
// file is then unchanged. When the answer tells another size than the local file's, events.Notice
// says so before anything is written ("the server's copy holds N bytes, the local file M"), as
// the check does; the range is repaired all the same.
RepairResult RunRepair(const JobSettings& settings, const std::string& path, int64_t start, int64_t length,
                       const JobEvents& events);

}  // namespace engine
