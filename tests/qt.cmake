# Suites of the Qt front end: the real window, driven as a user drives it, on Qt's offscreen
# platform.
if(TARGET tessaly_toolkit_qt)
  find_package(Qt6 REQUIRED COMPONENTS Test)

  add_library(tessaly_qt_driver STATIC qt/window_driver.cpp)
  target_include_directories(tessaly_qt_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tessaly_qt_driver
    PUBLIC tessaly_app tessaly_toolkit_qt tessaly_test_support Qt6::Test GTest::gtest PRIVATE tessaly_warnings)

  foreach(suite window jobs settings log_view)
    set(peers)
    if(suite STREQUAL "jobs")
      set(peers PEERS)
    endif()
    tessaly_add_suite(test_qt_${suite} ${peers} SOURCES qt/test_qt_${suite}.cpp LIBS tessaly_qt_driver)
    # The defaults the build gave the fields.
    target_compile_definitions(test_qt_${suite} PRIVATE
      TESSALY_DEFAULT_CONNECT="${TESSALY_DEFAULT_CONNECT}" TESSALY_DEFAULT_HOST="${TESSALY_DEFAULT_HOST}")
    set_property(TEST test_qt_${suite} APPEND PROPERTY ENVIRONMENT
      QT_QPA_PLATFORM=offscreen
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/qt/lsan.supp:print_suppressions=0")
  endforeach()
endif()
