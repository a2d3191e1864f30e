# The message queue, with the semaphores under it and the recording log sink in place of the
# PD's logging, so its lines can be checked exactly.
add_tool_test(message_queue_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_queue_test.cpp
            ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen/message_queue.cpp
            ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen/apos_semaphores.cpp
            ${TEST_SUPPORT_DIR}/log_capture_sink.cpp)
target_include_directories(message_queue_test PRIVATE
    ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen
    ${CMAKE_SOURCE_DIR}/src)
