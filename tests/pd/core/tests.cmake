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

# A late expiry of a request timer, held between its sigwaitinfo (wrapped at link time) and
# its look-up while the next request takes the same timer row.
add_pd_test(timer_late_expiry_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/late_expiry_test.cpp
    LINK_OPTIONS -Wl,--wrap=sigwaitinfo)
