# The deployment split over network namespaces on this host: the clients, built for the
# peers' address in a build of their own (below), reach the peers over a real link that may
# delay and lose packets.  The tests need root; elsewhere they skip and say so.

# The clients' build runs this tree again; it needs no second copy of itself.
if(SPLIT_CLIENTS_BUILD)
    return()
endif()

# The namespaces' addresses, from the script that makes them.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/lib/split-net.sh _split_lines
     REGEX "^SPLIT_NET_[A-Z_]+_ADDR=[0-9.]+$")
foreach(line IN LISTS _split_lines)
    string(REGEX REPLACE "=.*" "" _name "${line}")
    string(REGEX REPLACE ".*=" "" _value "${line}")
    set(${_name} ${_value})
endforeach()
if(NOT SPLIT_NET_PEERS_ADDR OR NOT SPLIT_NET_CLIENTS_ADDR OR NOT SPLIT_NET_STRANGER_ADDR)
    message(FATAL_ERROR "scripts/lib/split-net.sh names no peers', clients' or stranger's address")
endif()

# The client PDs (pdAlpha, pdBravo) with PEER_HOST set to the peers' namespace address, built
# like this build (type, sanitizers, warnings, ports, clients) into split-clients/bin.
set(SPLIT_CLIENTS_DIR ${CMAKE_BINARY_DIR}/split-clients)
list(TRANSFORM DEPLOYMENT_PDS PREPEND ${SPLIT_CLIENTS_DIR}/bin/ OUTPUT_VARIABLE _split_client_programs)
find_package(SQLite3 REQUIRED)
include(ExternalProject)
ExternalProject_Add(split_clients
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${SPLIT_CLIENTS_DIR}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
               -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
               -DSANITIZE=${SANITIZE}
               -DWERROR=${WERROR}
               -DBASE_PORT=${BASE_PORT}
               -DDEPLOYMENT_ID=${DEPLOYMENT_ID}
               -DPEER_HOST=${SPLIT_NET_PEERS_ADDR}
               -DTUNNEL_PEERS_ADDR=${SPLIT_NET_PEERS_ADDR}
               -DTUNNEL_CLIENTS_ADDR=${SPLIT_NET_CLIENTS_ADDR}
               -DTUNNEL_PREFIX_LEN=24
               -DTUNNEL_INTERFACE=${TUNNEL_INTERFACE}
               -DTUNNEL_PORT=${TUNNEL_PORT}
               -DEXTRA_CLIENTS=${EXTRA_CLIENTS}
               -DTICK_PERIOD_MS=${TICK_PERIOD_MS}
               -DSPLIT_CLIENTS_BUILD=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${SPLIT_CLIENTS_DIR} --target ${DEPLOYMENT_PDS}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_split_client_programs})
# Built again only when a file of the tree changes, not on every build of this one.
tree_build_inputs(_split_inputs)
ExternalProject_Add_StepDependencies(split_clients build ${_split_inputs})

function(_split_test name)
    add_tool_test(${name}
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/split_net.cpp
                ${ARGN}
        LIBS peer_common SQLite::SQLite3
        PROGRAMS dbServer PF_Manager monitor split_clients
        DEFINITIONS SPLIT_CLIENTS_BIN_DIR="${SPLIT_CLIENTS_DIR}/bin"
                    SPLIT_CLIENTS_GENERATED_DIR="${SPLIT_CLIENTS_DIR}/generated/common"
                    SPLIT_TUNNEL_PORT=${TUNNEL_PORT} SPLIT_TUNNEL_INTERFACE="${TUNNEL_INTERFACE}"
                    SPLIT_PEERS_ADDR="${SPLIT_NET_PEERS_ADDR}"
                    SPLIT_CLIENTS_ADDR="${SPLIT_NET_CLIENTS_ADDR}"
                    SPLIT_STRANGER_ADDR="${SPLIT_NET_STRANGER_ADDR}"
                    SPLIT_NET_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/lib/split-net.sh"
        PORTS
        TIMEOUT 300)
endfunction()

_split_test(split_deployment_test)
_split_test(split_run_script_test)
_split_test(split_tunnel_test)
