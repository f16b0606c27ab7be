// libFuzzer target: the sha256sum list reader, and its entries written again and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "digest_list_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckDigestList(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "digest list: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
