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
};

// Fails (an Exception with the message a user reads) when the repair cannot be made; the local
// file is then unchanged.
RepairResult RunRepair(const JobSettings& settings, const std::string& path, int64_t start, int64_t length,
                       const JobEvents& events);

}  // namespace engine
