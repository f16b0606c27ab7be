// libFuzzer target: the registry export file read, written back, edited and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckRegistryFileRoundTrip(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "registry file: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
