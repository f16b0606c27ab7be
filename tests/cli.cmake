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

# tessaly_add_cli_suite(NAME SCRIPT): a suite of cli/ in Python, given the peers' file, a scratch
# folder of its own and the program. Each trusts the test CA as a user's system would: through
# OpenSSL's own setting on Linux, the Wine prefix's root store for tessaly-cli.exe.
function(tessaly_add_cli_suite name script)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/${script} ${TESSALY_PEERS_DIR}/peers.env
            ${TESSALY_SCRATCH_DIR}/${name} ${cli_program})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${cli_fixtures}" TIMEOUT 900
    ENVIRONMENT "SSL_CERT_FILE=${TESSALY_PEERS_DIR}/tls/ca.pem")
endfunction()

# The command line as a user runs it, from one table of cases against nginx, Python's http.server
# and the fault server; its usage errors and its progress line on a terminal.
tessaly_add_cli_suite(cli_tessaly cli_test.py)

# The mend against nginx serving a file with what is published beside it (control files made at
# test time with zsyncmake), and its faults.
tessaly_add_cli_suite(cli_mend mend_test.py)

# The mend as an update to a new version: a table of edits between versions, each served by nginx
# with a control file zsyncmake makes at test time; files made from seeds or downloaded; kills.
tessaly_add_cli_suite(cli_update update_test.py)

# Hostile servers and a hostile machine: the faults the command line once fell for.
tessaly_add_cli_suite(cli_hardening hardening_test.py)

# Many files at once: a folder's files listed by what nginx serves beside them or by a list given,
# names that would leave the folder, shards, and the exit status over every file.
tessaly_add_cli_suite(cli_folder folder_test.py)

# Publishing a folder that nginx serves, then every client reading what was published: zsync 0.6.2,
# aria2c, sha256sum -c and tessaly-cli's mend; publish --check before and after a byte changed.
tessaly_add_cli_suite(cli_publish publish_test.py)

# The command line's process against its machine: held files, a file renamed over, Ctrl-C, closed
# standard streams, a closed pipe, a full device, a file size limit.
tessaly_add_cli_suite(cli_process process_test.py)

# The way to the server as curl's users give it: credentials, header lines, proxies (tinyproxy).
tessaly_add_cli_suite(cli_route route_test.py)

# Metalinks and mirrors against nginx serving one file from several mirror folders (a corrupted
# copy, one of another size, a slow one, one behind Link headers), a port where nothing listens,
# and the fault server's Digest and Repr-Digest headers.
tessaly_add_cli_suite(cli_metalink metalink_test.py)
