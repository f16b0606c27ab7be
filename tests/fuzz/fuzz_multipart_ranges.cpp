// libFuzzer target: the reader of answers of several ranges, fed whole and in pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "multipart_ranges_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckMultipartRanges(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "multipart ranges: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
