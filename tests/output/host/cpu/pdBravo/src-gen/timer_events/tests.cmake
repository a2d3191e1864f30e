# The timer table and the timer-event handler.
add_pd_test(timer_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_table_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/timer_handler_test.cpp
    TIMEOUT 120)
