add_shared_test(sender_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_check_test.cpp)
