# The time and file services depend on no PD beyond the APOS time reads, so their sources are
# compiled straight into the tests with the capturing log sink.
set(_tf_node ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen)
set(_tf_pd ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)

add_tool_test(time_and_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_arithmetic_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/time_reads_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/file_handler_test.cpp
            ${_tf_node}/ECOA_time_utils.cpp ${_tf_node}/ECOA_file_handler.cpp
            ${_tf_pd}/apos_time.cpp ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LIBS ecoa_shared)
target_include_directories(time_and_files_test PRIVATE ${_tf_node} ${_tf_pd})

# The ECOA time calls over APOS reads that fail, to show their failure handling.
add_tool_test(time_read_failure_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_read_failure_test.cpp
            ${_tf_node}/ECOA_time_utils.cpp ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LIBS ecoa_shared)
target_include_directories(time_read_failure_test PRIVATE ${_tf_node} ${_tf_pd})
