# Suites of the portable core: conversions, the range request, the check scan, the repair.
tessaly_add_suite(test_sysutils SOURCES test_sysutils.cpp LIBS tessaly_rtl)
tessaly_add_suite(test_check_scan PEERS SOURCES test_check_scan.cpp LIBS tessaly_app tessaly_toolkit_headless)
