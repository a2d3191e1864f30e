# The message queue, with the semaphores under it and the recording log sink in place of the
# PD's logging, so its lines can be checked exactly.
add_tool_test(message_queue_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_queue_test.cpp ${TEST_SUPPORT_DIR}/log_capture_sink.cpp
    LAYERS node apos)
