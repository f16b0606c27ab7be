# Suites of the Windows program: the runtime's files, the real registry, the native window, and
# Tessaly.exe itself under Wine and Xvfb. Built by the cross build only.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

# The test CA of the TLS tests joins the prefix's root store once the peers made it, so the Windows
# programs trust it as they would an authority a user's system trusts.
add_executable(trust_root win32/trust_root.cpp)
target_link_libraries(trust_root PRIVATE crypt32 tessaly_warnings)
add_test(NAME wine.trust COMMAND trust_root ${TESSALY_PEERS_DIR}/tls/ca.pem)
set_tests_properties(wine.trust PROPERTIES FIXTURES_SETUP wine_trust FIXTURES_REQUIRED "peers;wine")

# Tests that use the settings key or the screen take them one at a time.
set(TESSALY_WIN32_SHARED tessaly_registry_key tessaly_screen)

# The window test of Tessaly.exe: a probe looks at its window from outside, xdotool clicks.
add_executable(window_probe win32/window_probe.cpp)
target_link_libraries(window_probe PRIVATE tessaly_rtl tessaly_warnings)
add_test(NAME window_tessaly
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win32/window_test.py ${TESSALY_WINE_RUN}
          $<TARGET_FILE:Tessaly> $<TARGET_FILE:window_probe> ${TESSALY_WINE_DIR}/display
          ${TESSALY_PEERS_DIR}/peers.env ${TESSALY_SCRATCH_DIR}/window_tessaly)
set_tests_properties(window_tessaly PROPERTIES FIXTURES_REQUIRED "wine;peers;wine_trust" RESOURCE_LOCK "${TESSALY_WIN32_SHARED}"
  TIMEOUT 600)

# The settings store against the real registry; FormCreate and FormClose through the headless toolkit.
tessaly_add_suite(test_settings_win32 SOURCES win32/test_settings_win32.cpp LIBS tessaly_app tessaly_toolkit_headless)
target_compile_definitions(test_settings_win32 PRIVATE
  TESSALY_DEFAULT_CONNECT="${TESSALY_DEFAULT_CONNECT}" TESSALY_DEFAULT_HOST="${TESSALY_DEFAULT_HOST}")
set_tests_properties(test_settings_win32 PROPERTIES RESOURCE_LOCK tessaly_registry_key)

# The native window of the Win32 toolkit, in the test's own process, on the fixture's X server; a slow
# repair against the fault server.
tessaly_add_suite(test_toolkit_win32 PEERS SOURCES win32/test_toolkit_win32.cpp LIBS tessaly_app tessaly_toolkit_win32)
set_tests_properties(test_toolkit_win32 PROPERTIES RESOURCE_LOCK "${TESSALY_WIN32_SHARED}")

# The runtime's files over CreateFileW: Windows' own sharing and error codes.
tessaly_add_suite(test_files_win32 SOURCES win32/test_files_win32.cpp LIBS tessaly_rtl)

# Tessaly.exe as it is handed out: no DLL beyond Windows' own, its icon, its version information.
find_program(TESSALY_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
add_test(NAME program_tessaly_exe
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_program.py ${TESSALY_OBJDUMP} $<TARGET_FILE:Tessaly>)
add_test(NAME program_tessaly_cli_exe
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_program.py ${TESSALY_OBJDUMP} $<TARGET_FILE:tessaly-cli>
          console)
