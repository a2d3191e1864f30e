# The component container: activation queue, client lookup list, the synchronous request
# with its response and time-out paths, the Ticker and the module.
set(_component_dir ${CMAKE_CURRENT_LIST_DIR})
add_pd_test(component_test
    SOURCES ${_component_dir}/activation_queue_test.cpp
            ${_component_dir}/client_lookup_test.cpp
            ${_component_dir}/request_sync_test.cpp
            ${_component_dir}/module_test.cpp
    TIMEOUT 120)

add_pd_test(component_monitor_test
    SOURCES ${_component_dir}/lifecycle_monitor_test.cpp
    PORTS TIMEOUT 120)

# The pending-request row when the time-out fires before the request is sent: the thread that
# arms a request timer is held after timer_settime, wrapped at link time with the unlock that follows.
add_pd_test(component_pending_row_test
    SOURCES ${_component_dir}/pending_row_test.cpp
    LINK_OPTIONS -Wl,--wrap=timer_settime,--wrap=pthread_mutex_unlock
    TIMEOUT 120)

# The Ticker's schedule over a few hundred releases: the test provides the APOS time reads
# itself, every clock the monotonic one, so the stamps of the lines are on the Ticker's clock.
add_pd_test(component_ticker_test
    SOURCES ${_component_dir}/ticker_test.cpp
    TIMEOUT 120)

# The Ticker across steps of the wall clock: the test provides the APOS time reads itself.
add_pd_test(component_ticker_clock_test
    SOURCES ${_component_dir}/ticker_clock_step_test.cpp
    TIMEOUT 120)
