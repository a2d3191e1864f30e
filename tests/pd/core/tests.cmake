# The PD core and the ELI send and dispatch: unit tests over recording fakes of the layers
# around the core, and process tests of the real program against loopback peers.
set(_pdc_dir ${CMAKE_CURRENT_LIST_DIR})

add_tool_test(pd_core_unit_test
    SOURCES ${_pdc_dir}/pd_core_unit_test.cpp ${_pdc_dir}/pd_core_fakes.cpp
    LAYERS core
    LIBS ecoa_shared)

add_pd_test(pd_core_process_test
    SOURCES ${_pdc_dir}/pd_core_process_test.cpp
    PORTS TIMEOUT 150)

# The timer table and the timer-event handler.
add_pd_test(timer_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_table_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/timer_handler_test.cpp
    TIMEOUT 120)
