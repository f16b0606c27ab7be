# Fuzzing with libFuzzer (clang only) when TESSALY_FUZZ is on: the whole build carries the
# fuzzer's coverage hooks and the address and undefined-behaviour sanitizers; only the fuzz
# targets link libFuzzer's driver (tests/fuzz).
option(TESSALY_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(TESSALY_FUZZ_SECONDS 60 CACHE STRING "How long ctest runs each fuzz target")
if(TESSALY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSALY_FUZZ needs clang (the linux-fuzz preset sets it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
