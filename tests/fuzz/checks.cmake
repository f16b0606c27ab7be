# The fuzz targets' checks as plain code: linked by the libFuzzer targets and by the replay
# suite of the regular tests, which runs every corpus input through them in every build.
add_library(tessaly_fuzz_checks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/input_buffer_check.cpp ${CMAKE_CURRENT_LIST_DIR}/str_to_int_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zsync_control_check.cpp ${CMAKE_CURRENT_LIST_DIR}/digest_list_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_answer_check.cpp ${CMAKE_CURRENT_LIST_DIR}/multipart_ranges_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metalink_check.cpp)
target_include_directories(tessaly_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tessaly_fuzz_checks PUBLIC tessaly_engine tessaly_net tessaly_rtl PRIVATE tessaly_warnings)
# The registry export file exists where the registry is kept in a file.
if(TESSALY_REGISTRY_BACKEND STREQUAL "file")
  target_sources(tessaly_fuzz_checks PRIVATE ${CMAKE_CURRENT_LIST_DIR}/registry_file_check.cpp)
  target_link_libraries(tessaly_fuzz_checks PUBLIC tessaly_registry)
  target_compile_definitions(tessaly_fuzz_checks PUBLIC TESSALY_REGISTRY_FILE=1)
endif()
