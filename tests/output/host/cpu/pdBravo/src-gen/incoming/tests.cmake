# The incoming path of each deliverable through its real ports: platform status naming this
# PD, empty datagrams, rate-limited refusal lines, forged answers, bounded reassembly.
set(_in_dir ${CMAKE_CURRENT_LIST_DIR})
set(_pp_dir ${CMAKE_CURRENT_LIST_DIR}/../pluck_path)

add_pd_test(incoming_process_test
    SOURCES ${_in_dir}/incoming_process_test.cpp ${_pp_dir}/pluck_peers.cpp
            ${TEST_SUPPORT_DIR}/pd_process.cpp ${TEST_SUPPORT_DIR}/udp_peer.cpp
    PORTS TIMEOUT 150)
foreach(_pd pdBravo pdAlpha)
    target_include_directories(incoming_process_test_${_pd} PRIVATE ${_pp_dir})
endforeach()
