// libFuzzer target: the strict integer conversion against its reference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "str_to_int_check.h"

// Passes the whole input, zero bytes included, to CheckStrToInt as one string and aborts on any
// reported problem, so that libFuzzer keeps the input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string problem = CheckStrToInt(text);
    if (!problem.empty()) {
        std::fprintf(stderr, "integer conversion of %zu bytes: %s\n", size, problem.c_str());
        std::abort();
    }
    return 0;
}
