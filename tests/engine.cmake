# Suites of the engine the window and the command line share.
tessaly_add_suite(test_url SOURCES engine/http/test_url.cpp LIBS tessaly_engine)
tessaly_add_suite(test_route SOURCES engine/http/test_route.cpp LIBS tessaly_engine)
tessaly_add_suite(test_http_response SOURCES engine/http/test_http_response.cpp LIBS tessaly_engine)
tessaly_add_suite(test_published_headers PEERS SOURCES engine/http/test_published_headers.cpp LIBS tessaly_engine)
tessaly_add_suite(test_http_connection PEERS SOURCES engine/http/test_http_connection.cpp LIBS tessaly_engine)
tessaly_add_suite(test_range_client PEERS SOURCES engine/fetch/test_range_client.cpp LIBS tessaly_engine)
tessaly_add_suite(test_mirror_fetch PEERS SOURCES engine/fetch/test_mirror_fetch.cpp LIBS tessaly_engine)
tessaly_add_suite(test_tls_connection PEERS SOURCES engine/http/test_tls_connection.cpp LIBS tessaly_engine)
tessaly_add_suite(test_parallel_fetch SOURCES engine/fetch/test_parallel_fetch.cpp LIBS tessaly_engine)
tessaly_add_suite(test_range_patch PEERS SOURCES engine/fetch/test_range_patch.cpp LIBS tessaly_engine)
tessaly_add_suite(test_diff_patch SOURCES engine/local/test_diff_patch.cpp LIBS tessaly_engine)
tessaly_add_suite(test_check_plan SOURCES engine/fetch/test_check_plan.cpp LIBS tessaly_engine)
tessaly_add_suite(test_check_job PEERS SOURCES engine/test_check_job.cpp LIBS tessaly_engine)
tessaly_add_suite(test_repair_job PEERS SOURCES engine/test_repair_job.cpp LIBS tessaly_engine)
tessaly_add_suite(test_local_file SOURCES engine/local/test_local_file.cpp LIBS tessaly_engine)
tessaly_add_suite(test_whole_file_write SOURCES engine/local/test_whole_file_write.cpp LIBS tessaly_engine)
tessaly_add_suite(test_local_folder SOURCES engine/local/test_local_folder.cpp LIBS tessaly_engine)
tessaly_add_suite(test_block_moves SOURCES engine/local/test_block_moves.cpp LIBS tessaly_engine)
tessaly_add_suite(test_proof_hasher SOURCES engine/local/test_proof_hasher.cpp LIBS tessaly_engine)
tessaly_add_suite(test_mend_parts SOURCES engine/mend/test_mend_parts.cpp LIBS tessaly_engine)
tessaly_add_suite(test_mend_verdict SOURCES engine/mend/test_mend_verdict.cpp LIBS tessaly_engine)
tessaly_add_suite(test_mend_job PEERS SOURCES engine/test_mend_job.cpp LIBS tessaly_engine)

# The engine's readers of what a server publishes about a file: zsync control files (against
# control files Debian's zsyncmake makes at test time) and lists of SHA-256 digests.
set(TESSALY_ZSYNC_FILES_DIR ${CMAKE_CURRENT_BINARY_DIR}/zsync_files)
add_test(NAME zsync_files.make
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/zsync_files.py ${TESSALY_ZSYNC_FILES_DIR})
set_tests_properties(zsync_files.make PROPERTIES FIXTURES_SETUP zsync_files)

tessaly_add_suite(test_zsync_control SOURCES engine/mend/test_zsync_control.cpp LIBS tessaly_engine)
set_property(TEST test_zsync_control APPEND PROPERTY ENVIRONMENT "TESSALY_ZSYNC_FILES=${TESSALY_ZSYNC_FILES_DIR}")
set_property(TEST test_zsync_control APPEND PROPERTY FIXTURES_REQUIRED zsync_files)
tessaly_add_suite(test_digest_list SOURCES engine/mend/test_digest_list.cpp LIBS tessaly_engine)
tessaly_add_suite(test_metalink SOURCES engine/mend/test_metalink.cpp LIBS tessaly_engine)
tessaly_add_suite(test_piece_scan SOURCES engine/mend/test_piece_scan.cpp LIBS tessaly_engine)

# The control file as a source: its URL lines as places.
tessaly_add_suite(test_control_file_source SOURCES engine/mend/test_control_file_source.cpp LIBS tessaly_engine)

# Publishing: the one-pass hashing and the writers (the lengths checked against zsyncmake's files).
tessaly_add_suite(test_file_hashes SOURCES engine/publish/test_file_hashes.cpp LIBS tessaly_engine)
tessaly_add_suite(test_publish_writers SOURCES engine/publish/test_publish_writers.cpp LIBS tessaly_engine)
set_property(TEST test_publish_writers APPEND PROPERTY ENVIRONMENT "TESSALY_ZSYNC_FILES=${TESSALY_ZSYNC_FILES_DIR}")
set_property(TEST test_publish_writers APPEND PROPERTY FIXTURES_REQUIRED zsync_files)

# The lists of a folder's files, and their shards.
tessaly_add_suite(test_file_list SOURCES engine/folder/test_file_list.cpp LIBS tessaly_engine)

# The digest layer over the platform's library.
tessaly_add_suite(test_digest SOURCES test_digest.cpp LIBS tessaly_digest)

# The search for blocks wherever they moved, against two versions of a file and the control file
# zsyncmake makes of the new one at test time.
set(TESSALY_VERSION_EDITS_DIR ${CMAKE_CURRENT_BINARY_DIR}/version_edits)
add_test(NAME version_edits.make
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/version_edits.py ${TESSALY_VERSION_EDITS_DIR})
set_tests_properties(version_edits.make PROPERTIES FIXTURES_SETUP version_edits)
tessaly_add_suite(test_block_search SOURCES engine/mend/test_block_search.cpp LIBS tessaly_engine)
set_property(TEST test_block_search APPEND PROPERTY ENVIRONMENT "TESSALY_VERSION_EDITS=${TESSALY_VERSION_EDITS_DIR}")
set_property(TEST test_block_search APPEND PROPERTY FIXTURES_REQUIRED version_edits)
tessaly_add_suite(test_update_job PEERS SOURCES engine/test_update_job.cpp LIBS tessaly_engine)
set_property(TEST test_update_job APPEND PROPERTY ENVIRONMENT "TESSALY_VERSION_EDITS=${TESSALY_VERSION_EDITS_DIR}")
set_property(TEST test_update_job APPEND PROPERTY FIXTURES_REQUIRED version_edits)
