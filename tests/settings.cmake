# Suites of the settings store and the registry file it lives in on Linux. They read and write
# the store's file, so they are built where the registry is that file; the Windows build tests
# the store against the real registry (tests/win32.cmake).
if(TESSALY_REGISTRY_BACKEND STREQUAL "file")
  tessaly_add_suite(test_settings_store
    SOURCES test_settings_store.cpp registry_store_fixture.cpp
    LIBS tessaly_app tessaly_toolkit_headless)
  tessaly_add_suite(test_reg_format SOURCES test_reg_format.cpp registry_store_fixture.cpp LIBS tessaly_registry)
  tessaly_add_suite(test_registry_file
    SOURCES test_registry_file.cpp registry_store_fixture.cpp LIBS tessaly_registry)
endif()
