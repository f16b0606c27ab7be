# Suites of the portable core: conversions, the input buffer, the range request, the check scan,
# the repair; where the home folder is found on Linux.
tessaly_add_suite(test_sysutils SOURCES test_sysutils.cpp LIBS tessaly_rtl)
tessaly_add_suite(test_text_encoding SOURCES test_text_encoding.cpp LIBS tessaly_rtl)
tessaly_add_suite(test_ascii_text SOURCES test_ascii_text.cpp LIBS tessaly_rtl)
if(NOT WIN32)
  tessaly_add_suite(test_home_folder SOURCES test_home_folder.cpp LIBS tessaly_rtl)
endif()
tessaly_add_suite(test_input_buffer SOURCES net/test_input_buffer.cpp LIBS tessaly_net)
tessaly_add_suite(test_range_check SOURCES engine/http/test_range_check.cpp LIBS tessaly_engine)
tessaly_add_suite(test_range_request PEERS SOURCES test_range_request.cpp LIBS tessaly_app tessaly_toolkit_headless)
tessaly_add_suite(test_check_scan PEERS SOURCES test_check_scan.cpp LIBS tessaly_app tessaly_toolkit_headless)
tessaly_add_suite(test_range_repair PEERS SOURCES test_range_repair.cpp LIBS tessaly_app tessaly_toolkit_headless)
tessaly_add_suite(test_tls_window PEERS SOURCES test_tls_window.cpp LIBS tessaly_app tessaly_toolkit_headless)
# The XML layer over the platform's parser (XmlLite in the Windows build, run under Wine).
tessaly_add_suite(test_xml_reader SOURCES test_xml_reader.cpp LIBS tessaly_xml)
