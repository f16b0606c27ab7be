# Runs the Windows test programs under Wine: a fixture makes a fresh prefix in the build tree with
# an X server of its own (Xvfb) for the window tests, and ctest starts every program through
# wine-run, the emulator of the cross build.
find_program(TESSALY_WINE_PROGRAM wine REQUIRED)
find_program(TESSALY_XVFB_PROGRAM Xvfb REQUIRED)

set(TESSALY_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
set(TESSALY_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)

add_test(NAME wine.start COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh start ${TESSALY_WINE_DIR})
add_test(NAME wine.stop COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh stop ${TESSALY_WINE_DIR})
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)
set(TESSALY_WINE_FIXTURE wine)
