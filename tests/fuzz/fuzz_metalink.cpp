// libFuzzer target: the metalink reader, and what it reads written again and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "metalink_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckMetalink(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "metalink: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
