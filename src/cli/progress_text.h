// The words of the progress line: work done of all, the rate, the time left.
#pragma once

#include <cstdint>
#include <string>

namespace cli {
enum class ProgressUnit { Probes, Bytes, Files };

// "probes 312 of 1025 (30%), 850/s, 0:01 left", "12.5 MiB of 40 MiB (31%), 8.2 MiB/s, 0:03 left" or
// "files 37 of 200 (18%), 12/s, 0:14 left".
// total 0 means not known yet; the rate and the time left appear once seconds have passed since
// the first report (then with doneAtStart already done).
std::string ProgressText(int64_t done, int64_t total, ProgressUnit unit, int64_t doneAtStart, double seconds);

}  // namespace cli
