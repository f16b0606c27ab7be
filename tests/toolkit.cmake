# The rules of the portable toolkit that every backend keeps, on the headless backend (on Linux
# and, in the Windows build, under Wine).
tessaly_add_suite(test_toolkit SOURCES test_toolkit.cpp LIBS tessaly_app tessaly_toolkit_headless)
