# The timer table and the timer-event handler.
set(_component_support ${CMAKE_CURRENT_LIST_DIR}/../component/component_fixture.h)
add_pd_test(timer_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_table_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/timer_handler_test.cpp
            ${_component_support}
    TIMEOUT 120)
foreach(_pd pdBravo pdAlpha)
    target_include_directories(timer_events_test_${_pd} PRIVATE
        ${CMAKE_SOURCE_DIR}/tests/output/host/cpu/src-gen/ecoaLog)
endforeach()
