# PF_Manager: the tracker of the clients' status, and the program over UDP.
add_tool_test(pf_manager_tracker_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_tracker_test.cpp
    LIBS pf_manager_core)

# On ports of its own: no lock needed.
add_tool_test(pf_manager_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pf_manager_process_test.cpp
    LIBS peer_common
    PROGRAMS PF_Manager)

# Holds one of the deployment's ports.
add_tool_test(pf_manager_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pf_manager_port_test.cpp
    LIBS peer_common
    PROGRAMS PF_Manager
    PORTS)
