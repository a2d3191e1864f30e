# The logging: exact formats with a settable clock (pdBravo's layers linked in with the real
# UDP binding), and each deliverable's logging on the real clock.  Both use the monitoring
# port, so they hold the port lock.
set(_log_dir ${CMAKE_CURRENT_LIST_DIR})

add_tool_test(ecoaLog_format_test
    SOURCES ${_log_dir}/ecoaLog_format_test.cpp ${_log_dir}/fake_clock.cpp
    LAYERS node core os
    LIBS ecoa_shared
    PORTS)

add_pd_test(ecoaLog_socket_test SOURCES ${_log_dir}/ecoaLog_socket_test.cpp PORTS)

add_tool_test(ecoaLog_rate_limit_test
    SOURCES ${_log_dir}/ecoaLog_rate_limit_test.cpp
    LAYERS node)

# The message queue, with the semaphores under it and the recording log sink in place of the
# PD's logging, so its lines can be checked exactly.
add_tool_test(message_queue_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_queue_test.cpp ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node os)

# The time and file services depend on no PD beyond the APOS time reads, so they are linked
# with the APOS layer and the capturing log sink.
add_tool_test(time_and_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_arithmetic_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/time_reads_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/file_handler_test.cpp
            ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node os
    LIBS ecoa_shared)

# The ECOA time calls over APOS reads that fail (the test's own), to show their failure handling.
add_tool_test(time_read_failure_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_read_failure_test.cpp
            ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node
    LIBS ecoa_shared)
