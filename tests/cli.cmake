# Suites of the command line: its words (counts, JSON, the progress line) in the test's own
# process, and tessaly-cli itself as a process against the peers (tessaly-cli.exe under Wine).
tessaly_add_suite(test_cli_text SOURCES test_cli_text.cpp LIBS tessaly_cli)

if(CMAKE_CROSSCOMPILING)
  set(cli_program --windows ${TESSALY_WINE_RUN} $<TARGET_FILE:tessaly-cli>)
  set(cli_fixtures "peers;wine;wine_trust")
else()
  set(cli_program $<TARGET_FILE:tessaly-cli>)
  set(cli_fixtures peers)
endif()
add_test(NAME cli_tessaly
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_tessaly ${cli_program})
# The test CA is trusted through OpenSSL's own setting on Linux (the Wine prefix's root store for
# tessaly-cli.exe).
set_tests_properties(cli_tessaly PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900
  ENVIRONMENT "SSL_CERT_FILE=${TESSALY_PEERS_DIR}/tls/ca.pem")

# The mend against nginx serving a file with what is published beside it (control files made at
# test time with zsyncmake), and its faults.
add_test(NAME cli_mend
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/mend_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_mend ${cli_program})
set_tests_properties(cli_mend PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)

# The mend as an update to a new version: a table of edits between versions, each served by nginx
# with a control file zsyncmake makes at test time; files made from seeds or downloaded; kills.
add_test(NAME cli_update
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/update_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_update ${cli_program})
set_tests_properties(cli_update PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)

# Hostile servers and a hostile machine: the faults the command line once fell for.
add_test(NAME cli_hardening
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/hardening_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_hardening ${cli_program})
set_tests_properties(cli_hardening PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900
  ENVIRONMENT "SSL_CERT_FILE=${TESSALY_PEERS_DIR}/tls/ca.pem")

# Many files at once: a folder's files listed by what nginx serves beside them or by a list given,
# names that would leave the folder, shards, and the exit status over every file.
add_test(NAME cli_folder
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/folder_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_folder ${cli_program})
set_tests_properties(cli_folder PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)

# Publishing a folder that nginx serves, then every client reading what was published: zsync 0.6.2,
# aria2c, sha256sum -c and tessaly-cli's mend; publish --check before and after a byte changed.
add_test(NAME cli_publish
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/publish_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_publish ${cli_program})
set_tests_properties(cli_publish PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)

# The command line's process against its machine: held files, a file renamed over, Ctrl-C, closed
# standard streams, a closed pipe, a full device, a file size limit.
add_test(NAME cli_process
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/process_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_process ${cli_program})
set_tests_properties(cli_process PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)

# The way to the server as curl's users give it: credentials, header lines, proxies (tinyproxy).
add_test(NAME cli_route
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/route_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_route ${cli_program})
set_tests_properties(cli_route PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900
  ENVIRONMENT "SSL_CERT_FILE=${TESSALY_PEERS_DIR}/tls/ca.pem")

# Metalinks and mirrors against nginx serving one file from several mirror folders (a corrupted
# copy, one of another size, a slow one, one behind Link headers), a port where nothing listens,
# and the fault server's Digest and Repr-Digest headers.
add_test(NAME cli_metalink
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/metalink_test.py ${TESSALY_PEERS_DIR}/peers.env
          ${TESSALY_SCRATCH_DIR}/cli_metalink ${cli_program})
set_tests_properties(cli_metalink PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900)
