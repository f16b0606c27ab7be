# Warnings are errors on every compiler the project is built with.
add_library(tessaly_warnings INTERFACE)
target_compile_options(tessaly_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Werror)
