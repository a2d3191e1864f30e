# The logging: exact formats with a settable clock (pdBravo's layers linked in with the real
# UDP binding), and each deliverable's logging on the real clock.  Both use the monitoring
# port, so they hold the port lock.
set(_log_dir ${CMAKE_CURRENT_LIST_DIR})

add_tool_test(ecoaLog_format_test
    SOURCES ${_log_dir}/ecoaLog_format_test.cpp ${_log_dir}/fake_clock.cpp
    LAYERS node core apos
    LIBS ecoa_shared
    PORTS)

add_pd_test(ecoaLog_socket_test SOURCES ${_log_dir}/ecoaLog_socket_test.cpp PORTS)

add_tool_test(ecoaLog_rate_limit_test
    SOURCES ${_log_dir}/ecoaLog_rate_limit_test.cpp
    LAYERS node)
