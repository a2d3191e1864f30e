# What dbServer and PF_Manager share: where each client is (host, ports, accepted sender),
# seen through both programs on ports of their own (no lock needed).
add_tool_test(peer_client_hosts_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_hosts_test.cpp ${TEST_SUPPORT_DIR}/udp_peer.cpp
            ${TEST_SUPPORT_DIR}/pd_process.cpp
    LIBS peer_common
    PROGRAMS PF_Manager dbServer)
