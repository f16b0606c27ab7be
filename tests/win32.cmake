# Suites of the Windows program: the runtime's files, the real registry, the native window, and
# Tessaly.exe itself under Wine and Xvfb. Built by the cross build only.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()
