# What `cmake --install` lays out for a Linux user or a distribution, installed into the scratch
# folder and looked at as a desktop, man(1) and the shells would; the Debian package `cpack -G DEB`
# makes of it, installed with apt-get where the test runs as root.
if(WIN32)
  return()
endif()
add_test(NAME install_layout
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.py ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR}
          ${TESSALY_SCRATCH_DIR}/install_layout ${PROJECT_SOURCE_DIR}/src/toolkit/qt/icon.cpp ${CMAKE_CPACK_COMMAND})
