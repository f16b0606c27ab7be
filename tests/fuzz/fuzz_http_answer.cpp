// libFuzzer target: a persistent HTTP connection reading a server's answers from a scripted wire.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http_answer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = CheckHttpAnswers(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "http answer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
