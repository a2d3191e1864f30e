# A deployment of further client PDs: the same tree configured again with EXTRA_CLIENTS=<n>,
# which adds the table's first n spare client rows (EXTRA_CLIENT_TEST_ROWS of this build, one
# by default), in a small build of its own (extra_clients/, only the programs and the one
# test it runs).  The test runs that build's programs on the deployment's ports.  Plain
# builds only: the sanitizer builds test the same code with two.
if(EXTRA_CLIENTS GREATER 0)
    # The build with the extra clients: its test.
    add_tool_test(extra_clients_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/extra_clients_test.cpp ${TEST_SUPPORT_DIR}/pd_process.cpp
                ${TEST_SUPPORT_DIR}/udp_peer.cpp
        LIBS peer_common
        PROGRAMS ${DEPLOYMENT_PDS} dbServer PF_Manager monitor
        PORTS
        TIMEOUT 180)
    return()
endif()
if(SANITIZE OR FUZZ)
    return()
endif()

set(EXTRA_CLIENT_TEST_ROWS 1 CACHE STRING
    "How many spare client rows the extra-client test build (extra_clients/) adds")
set(EXTRA_CLIENTS_DIR ${CMAKE_BINARY_DIR}/extra_clients)
tree_build_inputs(_extra_clients_inputs)
include(ExternalProject)
ExternalProject_Add(extra_clients
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${EXTRA_CLIENTS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
               -DWERROR=${WERROR}
               -DBASE_PORT=${BASE_PORT}
               -DDEPLOYMENT_ID=${DEPLOYMENT_ID}
               -DPEER_HOST=${PEER_HOST}
               -DTICK_PERIOD_MS=${TICK_PERIOD_MS}
               -DBENCH_PROGRAMS=OFF
               -DEXTRA_CLIENTS=${EXTRA_CLIENT_TEST_ROWS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${EXTRA_CLIENTS_DIR} --target extra_clients_test
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${EXTRA_CLIENTS_DIR}/tests/extra_clients_test)
# Built again only when a file of the tree changes, not on every build of this one.
ExternalProject_Add_StepDependencies(extra_clients build ${_extra_clients_inputs})

add_netns_test(NAME extra_clients.ExtraClients COMMAND ${EXTRA_CLIENTS_DIR}/tests/extra_clients_test
               PORTS)
set_tests_properties(extra_clients.ExtraClients PROPERTIES TIMEOUT 180)
