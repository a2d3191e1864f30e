# The time and file services depend on no PD beyond the APOS time reads, so they are linked
# with the APOS layer and the capturing log sink.
add_tool_test(time_and_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_arithmetic_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/time_reads_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/file_handler_test.cpp
            ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node apos
    LIBS ecoa_shared)

# The ECOA time calls over APOS reads that fail (the test's own), to show their failure handling.
add_tool_test(time_read_failure_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_read_failure_test.cpp
            ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node
    LIBS ecoa_shared)
