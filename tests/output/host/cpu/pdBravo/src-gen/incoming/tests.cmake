# The incoming path of each deliverable through its real ports: platform status naming this
# PD, empty datagrams, rate-limited refusal lines, forged answers, bounded reassembly.
add_pd_test(incoming_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/incoming_process_test.cpp ${TEST_SUPPORT_DIR}/pluck_peers.cpp
    PORTS TIMEOUT 150)
