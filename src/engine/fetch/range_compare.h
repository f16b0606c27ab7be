// Ranges of the server's copy fetched over the connections of a job, several at once, and compared
// with the local file as their bytes arrive, keeping none of them: only where they differ. This is
// how every byte is compared with flat memory, in ranges long enough that the round trip before
// each answer costs little; the differing stretches are then repaired on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/fetch/check_plan.h"
#include "engine/fetch/job_connections.h"
#include "engine/fetch/range_patch.h"
#include "engine/local/local_file.h"

namespace engine {
// The longest range asked for at once.
constexpr int64_t kComparePiece = 64 << 20;

// Fetches the ranges (each [First, Last], in offset order, within the local file) and compares
// them with local. Each stretch of differing bytes (runs apart by no more than DiffCollector's gap
// joined, also where two ranges meet) reaches onStretch in offset order, on the calling thread;
// progress(done, total) counts the bytes fetched. Fails as a fetch does, or when the local file
// cannot be read (ELocalFileError).
void CompareRanges(JobConnections& job, const LocalFile& local, const std::vector<ByteRange>& ranges,
                   const std::function<void(const DifferingStretch&)>& onStretch,
                   const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
