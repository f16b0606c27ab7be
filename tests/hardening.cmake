# Hardening: the fuzz corpora replayed through the fuzz checks, faults of peers and processes,
# and input the jobs must refuse.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz/checks.cmake)
tessaly_add_suite(test_fuzz_replay SOURCES test_fuzz_replay.cpp LIBS tessaly_fuzz_checks)
target_compile_definitions(test_fuzz_replay PRIVATE TESSALY_FUZZ_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz")

# These use sockets, fork, kill and count the process's descriptors: Linux only.
if(NOT WIN32)
  tessaly_add_suite(test_hardening_input SOURCES test_hardening_input.cpp LIBS tessaly_app tessaly_toolkit_headless)
  tessaly_add_suite(test_hardening_faults PEERS SOURCES test_hardening_faults.cpp LIBS tessaly_app tessaly_toolkit_headless)
endif()
