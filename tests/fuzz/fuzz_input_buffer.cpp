// libFuzzer target: the response reader's lines and counted reads over a scripted wire.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "input_buffer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckInputBufferScript(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "input buffer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
