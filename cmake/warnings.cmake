# The project's warnings. The presets and CI make them errors (TESSALY_WERROR); a plain CMake
# build does not, so a packager's newer compiler with a new warning still builds the programs.
option(TESSALY_WERROR "Treat compiler warnings as errors" OFF)
add_library(tessaly_warnings INTERFACE)
target_compile_options(tessaly_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(TESSALY_WERROR)
  target_compile_options(tessaly_warnings INTERFACE -Werror)
endif()
