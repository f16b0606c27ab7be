# Suites of the engine the window and the command line share.
tessaly_add_suite(test_url SOURCES test_url.cpp LIBS tessaly_engine)
