// The local file's blocks checked against a zsync control file where they stand, on several
// threads at once: damage in a download sits at the offsets of the bytes it replaced, so no search
// for moved blocks is needed. The damaged stretches are the runs of adjacent blocks that differ.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"
#include "engine/mend/zsync_control.h"

namespace engine {
// Checks the control file's blocks that end at or before end (what the local file holds) and
// returns the runs of adjacent blocks that differ, as byte stretches [first byte of the first
// block, last byte of the last], in offset order. A block the local file cannot give whole (it
// ended while it was read) differs. progress(done, total) counts the bytes checked, on the calling
// thread. Fails when the local file cannot be read (ELocalFileError).
std::vector<ByteRange> ScanBlocks(const ZsyncControl& control, const LocalFile& local, int64_t end,
                                  int threads,
                                  const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
