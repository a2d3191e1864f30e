# The deployment table: every constant in which the two client deliverables may differ,
# both columns side by side.  It generates one constants header per deliverable
# (generated/<pd>/deployment.h) and one header with both columns for the peers and tools
# (generated/common/deployment_table.h).  Nothing else in the tree spells these values.

set(PEER_HOST "127.0.0.1" CACHE STRING "Dotted IPv4 address of the host of dbServer, the platform manager and the monitoring endpoint")
set(BASE_PORT 60000 CACHE STRING "Base of the deployment's UDP port numbers")
set(DEPLOYMENT_ID "0x0EC0A001" CACHE STRING "32-bit deployment identifier carried in every PD status message")

math(EXPR _bp "${BASE_PORT}")
if(_bp LESS 1 OR _bp GREATER 65525)
    message(FATAL_ERROR "BASE_PORT must leave room for offsets 0..9 below 65536")
endif()

# name | kind | pdAlpha | pdBravo        (kind: str, u32, i32, int, char)
set(DEPLOYMENT_TABLE
    "PD_NAME|str|pdAlpha|pdBravo"
    "NODE_NAME|str|cpu|cpu"
    "COMPONENT_INSTANCE_NAME|str|Client1|Client2"
    "MODULE_INSTANCE_PATH|str|Client1/modClientInst|Client2/modClientInst"
    "OWN_PD_ID|u32|2|3"
    "PF_MANAGER_PD_ID|u32|0|0"
    "DBSERVER_PD_ID|u32|1|1"
    "COMP_INSTANCE_ID|u32|1|2"
    "MOD_INSTANCE_ID|u32|1|1"
    "PLUCK_OP_UID|u32|0x40E083A0|0x03C0BF81"
    "PLUCK_REQUEST_OP_ID|u32|0x2C6A899C|0x2C6A899C"
    "DEPLOYMENT_ID|u32|${DEPLOYMENT_ID}|${DEPLOYMENT_ID}"
    "MODULE_PROPERTY_ID|i32|1|2"
    "QUERY_LETTER|char|A|B"
    "VC_PF_MANAGER_TX|int|1|1"
    "VC_PF_MANAGER_RX|int|2|2"
    "VC_DBSERVER_TX|int|3|3"
    "VC_DBSERVER_RX|int|4|4"
    "VC_MONITORING|int|255|255"
    "BASE_PORT|int|${BASE_PORT}|${BASE_PORT}"
    "PORT_OFFSET_DBSERVER_TX|int|0|1"
    "PORT_OFFSET_DBSERVER_RX|int|4|7"
    "PORT_OFFSET_PF_MANAGER_RX|int|5|8"
    "PORT_OFFSET_PF_MANAGER_TX|int|6|9"
    "MONITORING_PORT|int|60421|60421"
    "PEER_HOST|str|${PEER_HOST}|${PEER_HOST}"
)
set(DEPLOYMENT_PDS pdAlpha pdBravo)

# Value of one row for one deliverable (column 2 = pdAlpha, 3 = pdBravo).
function(_deployment_value row col out)
    string(REPLACE "|" ";" f "${row}")
    list(GET f ${col} v)
    set(${out} "${v}" PARENT_SCOPE)
endfunction()

function(_deployment_cxx kind value out)
    if(kind STREQUAL "str")
        set(r "\"${value}\"")
    elseif(kind STREQUAL "char")
        set(r "'${value}'")
    elseif(kind STREQUAL "u32")
        set(r "static_cast<std::uint32_t>(${value}u)")
    else()
        set(r "${value}")
    endif()
    set(${out} "${r}" PARENT_SCOPE)
endfunction()

function(_deployment_type kind out)
    if(kind STREQUAL "str")
        set(t "char")
    elseif(kind STREQUAL "char")
        set(t "char")
    elseif(kind STREQUAL "u32")
        set(t "std::uint32_t")
    elseif(kind STREQUAL "i32")
        set(t "std::int32_t")
    else()
        set(t "int")
    endif()
    set(${out} "${t}" PARENT_SCOPE)
endfunction()

# generated/<pd>/deployment.h: the constants of one deliverable under their own names.
function(deployment_generate_pd_header pd)
    list(FIND DEPLOYMENT_PDS ${pd} idx)
    math(EXPR col "${idx} + 2")
    set(h "// Deployment constants of ${pd}, generated from cmake/Deployment.cmake. Do not edit.\n")
    string(APPEND h "#pragma once\n#include <cstdint>\n\n")
    foreach(row IN LISTS DEPLOYMENT_TABLE)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 name)
        list(GET f 1 kind)
        _deployment_value("${row}" ${col} v)
        _deployment_cxx(${kind} "${v}" cv)
        _deployment_type(${kind} t)
        if(kind STREQUAL "str")
            string(APPEND h "inline constexpr char ${name}[] = ${cv};\n")
        else()
            string(APPEND h "inline constexpr ${t} ${name} = ${cv};\n")
        endif()
    endforeach()
    # Ports of the four channels that differ between the deliverables.
    string(APPEND h "\ninline constexpr int PORT_DBSERVER_TX = BASE_PORT + PORT_OFFSET_DBSERVER_TX;\n")
    string(APPEND h "inline constexpr int PORT_DBSERVER_RX = BASE_PORT + PORT_OFFSET_DBSERVER_RX;\n")
    string(APPEND h "inline constexpr int PORT_PF_MANAGER_RX = BASE_PORT + PORT_OFFSET_PF_MANAGER_RX;\n")
    string(APPEND h "inline constexpr int PORT_PF_MANAGER_TX = BASE_PORT + PORT_OFFSET_PF_MANAGER_TX;\n")
    file(WRITE ${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h.tmp "${h}")
    configure_file(${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h.tmp
                   ${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h COPYONLY)
endfunction()

# generated/common/deployment_table.h: both columns, for the peers and the tests that
# play a peer.  deployment::clients[0] is pdAlpha, [1] pdBravo.
function(deployment_generate_common_header)
    set(h "// Both columns of the deployment table, generated from cmake/Deployment.cmake. Do not edit.\n")
    string(APPEND h "#pragma once\n#include <cstdint>\n\nnamespace deployment {\n\n")
    string(APPEND h "struct ClientPd {\n")
    foreach(row IN LISTS DEPLOYMENT_TABLE)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 name)
        list(GET f 1 kind)
        _deployment_type(${kind} t)
        if(kind STREQUAL "str")
            string(APPEND h "    const char* ${name};\n")
        else()
            string(APPEND h "    ${t} ${name};\n")
        endif()
    endforeach()
    string(APPEND h "    int PORT_DBSERVER_TX;    // where dbServer receives from this PD\n")
    string(APPEND h "    int PORT_DBSERVER_RX;    // where this PD receives from dbServer\n")
    string(APPEND h "    int PORT_PF_MANAGER_RX;  // where this PD receives from the platform manager\n")
    string(APPEND h "    int PORT_PF_MANAGER_TX;  // where the platform manager receives from this PD\n")
    string(APPEND h "};\n\n")
    string(APPEND h "inline constexpr ClientPd clients[2] = {\n")
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        list(FIND DEPLOYMENT_PDS ${pd} idx)
        math(EXPR col "${idx} + 2")
        string(APPEND h "    {\n")
        set(base 0)
        foreach(row IN LISTS DEPLOYMENT_TABLE)
            string(REPLACE "|" ";" f "${row}")
            list(GET f 0 name)
            list(GET f 1 kind)
            _deployment_value("${row}" ${col} v)
            _deployment_cxx(${kind} "${v}" cv)
            string(APPEND h "        ${cv},  // ${name}\n")
            if(name MATCHES "^PORT_OFFSET_(.*)$")
                set(off_${CMAKE_MATCH_1} ${v})
            endif()
        endforeach()
        math(EXPR p1 "${BASE_PORT} + ${off_DBSERVER_TX}")
        math(EXPR p2 "${BASE_PORT} + ${off_DBSERVER_RX}")
        math(EXPR p3 "${BASE_PORT} + ${off_PF_MANAGER_RX}")
        math(EXPR p4 "${BASE_PORT} + ${off_PF_MANAGER_TX}")
        string(APPEND h "        ${p1}, ${p2}, ${p3}, ${p4},\n    },\n")
    endforeach()
    string(APPEND h "};\n\n")
    # Rows with one value for both deliverables are the deployment's common constants.
    foreach(row IN LISTS DEPLOYMENT_TABLE)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 name)
        list(GET f 1 kind)
        list(GET f 2 va)
        list(GET f 3 vb)
        if(va STREQUAL vb)
            _deployment_cxx(${kind} "${va}" cv)
            _deployment_type(${kind} t)
            if(kind STREQUAL "str")
                string(APPEND h "inline constexpr const char* ${name} = ${cv};\n")
            else()
                string(APPEND h "inline constexpr ${t} ${name} = ${cv};\n")
            endif()
        endif()
    endforeach()
    string(APPEND h "\n}  // namespace deployment\n")
    file(WRITE ${CMAKE_BINARY_DIR}/generated/common/deployment_table.h.tmp "${h}")
    configure_file(${CMAKE_BINARY_DIR}/generated/common/deployment_table.h.tmp
                   ${CMAKE_BINARY_DIR}/generated/common/deployment_table.h COPYONLY)
endfunction()

# generated/common/deployment.env: what scripts/run needs to know of this build's deployment,
# one KEY=value line each (lists separated by blanks), so that the script reads no CMake.
#   PEERS, CLIENT_PDS      the programs, in start order
#   PORTS                  every UDP port of the deployment (free before a run)
#   MONITOR_PORTS, PF_MANAGER_PORTS, DBSERVER_PORTS
#                          where each peer receives: bound means ready
function(deployment_generate_env)
    set(peer_ports "")
    set(db_ports "")
    set(client_ids "")
    set(max_offset 9)
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        list(FIND DEPLOYMENT_PDS ${pd} idx)
        math(EXPR col "${idx} + 2")
        foreach(row IN LISTS DEPLOYMENT_TABLE)
            string(REPLACE "|" ";" f "${row}")
            list(GET f 0 name)
            _deployment_value("${row}" ${col} v)
            if(name STREQUAL "OWN_PD_ID")
                list(APPEND client_ids ${v})
            elseif(name STREQUAL "MONITORING_PORT")
                set(monitoring ${v})
            elseif(name STREQUAL "PF_MANAGER_PD_ID")
                set(pfm_id ${v})
            elseif(name STREQUAL "DBSERVER_PD_ID")
                set(db_id ${v})
            elseif(name MATCHES "^PORT_OFFSET_")
                if(v GREATER max_offset)
                    set(max_offset ${v})
                endif()
                math(EXPR port "${BASE_PORT} + ${v}")
                if(name STREQUAL "PORT_OFFSET_PF_MANAGER_TX")
                    list(APPEND peer_ports ${port})
                elseif(name STREQUAL "PORT_OFFSET_DBSERVER_TX")
                    list(APPEND db_ports ${port})
                endif()
            endif()
        endforeach()
    endforeach()
    set(ports "")
    foreach(off RANGE ${max_offset})
        math(EXPR port "${BASE_PORT} + ${off}")
        list(APPEND ports ${port})
    endforeach()
    list(APPEND ports ${monitoring})
    set(e "# The deployment of this build for scripts/run, generated from cmake/Deployment.cmake. Do not edit.\n")
    foreach(pair "PEERS;monitor PF_Manager dbServer" "CLIENT_PDS;${DEPLOYMENT_PDS}"
                 "CLIENT_PD_IDS;${client_ids}" "PF_MANAGER_PD_ID;${pfm_id}"
                 "DBSERVER_PD_ID;${db_id}" "PEER_HOST;${PEER_HOST}" "PORTS;${ports}"
                 "MONITOR_PORTS;${monitoring}" "PF_MANAGER_PORTS;${peer_ports}"
                 "DBSERVER_PORTS;${db_ports}")
        list(POP_FRONT pair key)
        string(REPLACE ";" " " value "${pair}")
        string(APPEND e "${key}=${value}\n")
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/generated/common/deployment.env.tmp "${e}")
    configure_file(${CMAKE_BINARY_DIR}/generated/common/deployment.env.tmp
                   ${CMAKE_BINARY_DIR}/generated/common/deployment.env COPYONLY)
endfunction()
