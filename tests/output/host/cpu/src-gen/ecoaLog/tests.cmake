# The logging: exact formats with a settable clock (pdBravo sources compiled in with the real
# UDP binding), and each deliverable's logging on the real clock.  Both use the monitoring
# port, so they hold the port lock.
set(_log_dir ${CMAKE_CURRENT_LIST_DIR})
set(_pd_src ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)
set(_node_src ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen)

add_tool_test(ecoaLog_format_test
    SOURCES ${_log_dir}/ecoaLog_format_test.cpp ${_log_dir}/fake_clock.cpp
            ${_node_src}/ecoaLog.cpp ${_node_src}/ecoaLog_rate_limit.cpp
            ${_pd_src}/pdBravo_ecoaLog.cpp
            ${_pd_src}/posix_apos_binding.cpp ${CMAKE_SOURCE_DIR}/src/sender_check.cpp
    PORTS)
target_include_directories(ecoaLog_format_test PRIVATE ${_log_dir}
    ${CMAKE_BINARY_DIR}/generated/pdBravo ${_pd_src} ${_node_src} ${CMAKE_SOURCE_DIR}/src)

add_pd_test(ecoaLog_socket_test SOURCES ${_log_dir}/ecoaLog_socket_test.cpp PORTS)

add_tool_test(ecoaLog_rate_limit_test
    SOURCES ${_log_dir}/ecoaLog_rate_limit_test.cpp ${_node_src}/ecoaLog_rate_limit.cpp)
target_include_directories(ecoaLog_rate_limit_test PRIVATE ${_node_src})
