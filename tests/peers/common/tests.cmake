# What dbServer and PF_Manager share: where each client is (host, ports, accepted sender),
# seen through both programs on ports of their own (no lock needed).
add_tool_test(peer_client_hosts_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_hosts_test.cpp
    LIBS peer_common
    PROGRAMS PF_Manager dbServer)

# The peers' lines and the rate limit of their refusal lines, on a clock of the test's own.
add_tool_test(peer_lines_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_lines_test.cpp
    LIBS peer_common)

# A burst of refused datagrams at each peer program, on ports of its own (no lock needed).
add_tool_test(peer_refusal_flood_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/refusal_flood_test.cpp
    LIBS peer_common
    PROGRAMS PF_Manager dbServer monitor)

# The HTTP side of the peers in-process, on a TCP port of its own (no lock needed).
add_tool_test(http_server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_server_test.cpp
    LIBS peer_http)

# The client loop of dbServer and PF_Manager in-process, on ports of its own (no lock needed).
add_tool_test(peer_client_loop_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_loop_test.cpp
    LIBS peer_common)
