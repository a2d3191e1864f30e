# The Tick -> Pluck -> response or time-out path of each deliverable: the real program
# against a test dbServer on the loopback, and the APOS ids that the start-up uses up.
# Both bind the deployment's fixed ports.
set(_pp_dir ${CMAKE_CURRENT_LIST_DIR})

add_pd_test(pluck_path_process_test
    SOURCES ${_pp_dir}/pluck_path_process_test.cpp ${TEST_SUPPORT_DIR}/pluck_peers.cpp
    PORTS TIMEOUT 180)
add_pd_test(pluck_startup_ids_test
    SOURCES ${_pp_dir}/startup_ids_test.cpp ${TEST_SUPPORT_DIR}/pluck_peers.cpp
    PORTS TIMEOUT 120)

# The start-up held right after it created the module thread: pthread_create wrapped at link
# time.  Binds the deployment's fixed ports.
add_pd_test(pluck_startup_window_test
    SOURCES ${_pp_dir}/startup_window_test.cpp ${TEST_SUPPORT_DIR}/pluck_peers.cpp
    LINK_OPTIONS -Wl,--wrap=pthread_create
    PORTS TIMEOUT 120)

# The incoming path of each deliverable through its real ports: platform status naming this
# PD, empty datagrams, rate-limited refusal lines, forged answers, bounded reassembly.
add_pd_test(incoming_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/incoming_process_test.cpp ${TEST_SUPPORT_DIR}/pluck_peers.cpp
    PORTS TIMEOUT 150)
