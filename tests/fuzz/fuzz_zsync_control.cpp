// libFuzzer target: the zsync control-file reader, and what it reads written again and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zsync_control_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckZsyncControl(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "zsync control file: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
