# A deployment of three client PDs: the same tree configured again with THIRD_CLIENT=ON, which
# adds the table's third client row, in a small build of its own (three_clients/, only the
# programs and the one test it runs).  The test runs that build's programs on the
# deployment's ports.  Plain builds only: the sanitizer builds test the same code with two.
if(THIRD_CLIENT)
    # The build with the third client: its test.
    add_tool_test(three_clients_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/three_clients_test.cpp ${TEST_SUPPORT_DIR}/pd_process.cpp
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

set(THREE_CLIENTS_DIR ${CMAKE_BINARY_DIR}/three_clients)
include(ExternalProject)
ExternalProject_Add(three_clients
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${THREE_CLIENTS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
               -DWERROR=${WERROR}
               -DBASE_PORT=${BASE_PORT}
               -DDEPLOYMENT_ID=${DEPLOYMENT_ID}
               -DPEER_HOST=${PEER_HOST}
               -DBENCH_PROGRAMS=OFF
               -DTHIRD_CLIENT=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${THREE_CLIENTS_DIR} --target three_clients_test
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${THREE_CLIENTS_DIR}/tests/three_clients_test)

add_test(NAME three_clients.ThreeClients COMMAND ${THREE_CLIENTS_DIR}/tests/three_clients_test)
set_tests_properties(three_clients.ThreeClients PROPERTIES TIMEOUT 180
                     RESOURCE_LOCK deployment_ports)
