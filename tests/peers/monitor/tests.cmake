# monitor: reading, filtering and summing up the monitoring lines, and the program over UDP.
add_tool_test(monitor_line_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_line_test.cpp
    LIBS monitor_core)

# On ports of its own: no lock needed.
add_tool_test(monitor_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_process_test.cpp
    LIBS monitor_core peer_http
    PROGRAMS monitor)

# Holds the deployment's monitoring port.
add_tool_test(monitor_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_port_test.cpp
    LIBS peer_common
    PROGRAMS monitor
    PORTS)

add_tool_test(monitor_console_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
    LIBS monitor_http)

# The clients' figures, restarts, the log of state changes and the console's history.
add_tool_test(monitor_client_figures_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_figures_test.cpp
    LIBS monitor_http)
