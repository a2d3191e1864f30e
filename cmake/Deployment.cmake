# The deployment table: every constant of the deployment, and one row per client PD with the
# values in which the client deliverables differ.  It generates one constants header per
# deliverable (generated/<pd>/deployment.h), one header with every client for the peers and
# tools (generated/common/deployment_table.h) and the file scripts/run reads
# (generated/common/deployment.env).  Nothing else in the tree spells these values, nor how
# many clients there are.

# The table's settings: name | the table's value | what it is.  A build takes another value
# only from an explicit override: -D<NAME>=<value> at configure (kept in the build's cache
# until -U<NAME>), or a set(<NAME> <value>) line in the file DEPLOYMENT_OVERRIDES names.
# Configure names every value that differs from the table and where it came from, so that an
# edit of the table reaches every consumer at the next build and an old value never stays
# silently.
set(DEPLOYMENT_SETTINGS
    "PEER_HOST|127.0.0.1|Dotted IPv4 address of the host of dbServer, the platform manager and the monitoring endpoint"
    "BASE_PORT|60000|Base of the deployment's UDP port numbers"
    "DEPLOYMENT_ID|0x0EC0A001|32-bit deployment identifier carried in every PD status message"
    "TICK_PERIOD_MS|50|Period of every client's Tick, in whole milliseconds"
    # The authenticated link between the peers' host and the clients' host (tools/wireguard):
    # a WireGuard interface on each, with a tunnel address of its own; the keys are made on
    # each host and never appear here.  With the link on, PEER_HOST is TUNNEL_PEERS_ADDR and
    # the peers' client host is TUNNEL_CLIENTS_ADDR.
    "TUNNEL_INTERFACE|ecoa-wg|Name of the WireGuard interface of the deployment's link"
    "TUNNEL_PORT|60440|UDP port on which each host's WireGuard interface listens"
    "TUNNEL_PEERS_ADDR|10.73.0.1|Tunnel address of the peers' host (dotted IPv4)"
    "TUNNEL_CLIENTS_ADDR|10.73.0.2|Tunnel address of the clients' host (dotted IPv4)"
    "TUNNEL_PREFIX_LEN|30|Prefix length of the tunnel's network"
)
set(DEPLOYMENT_OVERRIDES "" CACHE FILEPATH
    "A CMake file of set(<NAME> <value>) lines overriding settings of the deployment table (empty: none)")
set(_overrides "")
if(DEPLOYMENT_OVERRIDES)
    if(NOT EXISTS "${DEPLOYMENT_OVERRIDES}")
        message(FATAL_ERROR "DEPLOYMENT_OVERRIDES names '${DEPLOYMENT_OVERRIDES}', which does not "
                            "exist: give the path of a file of set(<NAME> <value>) lines, or "
                            "-DDEPLOYMENT_OVERRIDES= for none")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DEPLOYMENT_OVERRIDES}")
endif()
foreach(_setting IN LISTS DEPLOYMENT_SETTINGS)
    string(REPLACE "|" ";" _f "${_setting}")
    list(GET _f 0 _name)
    list(GET _f 1 _table)
    list(GET _f 2 _doc)
    # A cache entry written by an earlier build as the table's default is no override.
    get_property(_help CACHE ${_name} PROPERTY HELPSTRING)
    if(_help STREQUAL _doc)
        unset(${_name} CACHE)
    endif()
    set(_value "${_table}")
    set(_from "")
    if(DEFINED ${_name} AND NOT "${${_name}}" STREQUAL "")
        set(_value "${${_name}}")
        set(_from "-D${_name} at configure (kept in this build's cache; -U${_name} returns to the table)")
    endif()
    if(DEPLOYMENT_OVERRIDES)
        set(_file_value "")
        block(SCOPE_FOR VARIABLES PROPAGATE _file_value)
            unset(${_name})
            include("${DEPLOYMENT_OVERRIDES}")
            if(DEFINED ${_name})
                set(_file_value "${${_name}}")
            endif()
        endblock()
        if(NOT _file_value STREQUAL "" AND _from STREQUAL "")
            set(_value "${_file_value}")
            set(_from "${DEPLOYMENT_OVERRIDES}")
        endif()
    endif()
    set(${_name} "" CACHE STRING "${_doc} (an override; empty: the table's ${_table})")
    set(${_name} "${_value}")
    set(DEPLOYMENT_TABLE_${_name} "${_table}")
    if(NOT CMAKE_SCRIPT_MODE_FILE)
        if(DEFINED CACHE{_DEPLOYMENT_LAST_${_name}} AND NOT _DEPLOYMENT_LAST_${_name} STREQUAL _value)
            message(STATUS "deployment: ${_name} is now ${_value} (${_DEPLOYMENT_LAST_${_name}} at "
                           "the last configure): every program of this build follows")
        endif()
        set(_DEPLOYMENT_LAST_${_name} "${_value}" CACHE INTERNAL "")
    endif()
    if(NOT _value STREQUAL _table)
        list(APPEND _overrides "${_name}")
        if(NOT CMAKE_SCRIPT_MODE_FILE)
            message(STATUS "deployment: ${_name} is ${_value}, not the table's ${_table}: set by ${_from}")
        endif()
    endif()
endforeach()
set(DEPLOYMENT_OVERRIDDEN ${_overrides})
set(EXTRA_CLIENTS 0 CACHE STRING
    "How many of the table's spare client rows (pdCharlie, pdDelta, ...) to add to the deployment (a test configuration)")

# The constants, in the order of the generated headers: name | kind | value  (kind: str, u32,
# i32, int, char).  A value may name columns of the client rows below as <COLUMN>: such a
# constant is the client's own, every other one is common to the whole deployment.
set(DEPLOYMENT_CONSTANTS
    "PD_NAME|str|<PD_NAME>"
    "NODE_NAME|str|cpu"
    "COMPONENT_INSTANCE_NAME|str|<COMPONENT_INSTANCE_NAME>"
    "MODULE_INSTANCE_PATH|str|<COMPONENT_INSTANCE_NAME>/modClientInst"
    "OWN_PD_ID|u32|<OWN_PD_ID>"
    "PF_MANAGER_PD_ID|u32|0"
    "DBSERVER_PD_ID|u32|1"
    "COMP_INSTANCE_ID|u32|<COMP_INSTANCE_ID>"
    "MOD_INSTANCE_ID|u32|1"
    "PLUCK_OP_UID|u32|<PLUCK_OP_UID>"
    "PLUCK_REQUEST_OP_ID|u32|0x2C6A899C"
    "DEPLOYMENT_ID|u32|${DEPLOYMENT_ID}"
    "MODULE_PROPERTY_ID|i32|<MODULE_PROPERTY_ID>"
    "QUERY_LETTER|char|<QUERY_LETTER>"
    "TICK_PERIOD_MS|int|<TICK_PERIOD_MS>"
    "PLUCK_TIMEOUT_MS|int|10"
    "VC_PF_MANAGER_TX|int|1"
    "VC_PF_MANAGER_RX|int|2"
    "VC_DBSERVER_TX|int|3"
    "VC_DBSERVER_RX|int|4"
    "VC_MONITORING|int|255"
    "BASE_PORT|int|${BASE_PORT}"
    "PORT_OFFSET_DBSERVER_TX|int|<PORT_OFFSET_DBSERVER_TX>"
    "PORT_OFFSET_DBSERVER_RX|int|<PORT_OFFSET_DBSERVER_RX>"
    "PORT_OFFSET_PF_MANAGER_RX|int|<PORT_OFFSET_PF_MANAGER_RX>"
    "PORT_OFFSET_PF_MANAGER_TX|int|<PORT_OFFSET_PF_MANAGER_TX>"
    "MONITORING_PORT|int|60421"
    "MONITOR_HTTP_PORT|int|60430"
    "DBSERVER_METRICS_PORT|int|60431"
    "PF_MANAGER_METRICS_PORT|int|60432"
    "PEER_HOST|str|${PEER_HOST}"
)

# The client PDs, one row each, in the order of deployment::clients.  Port offsets: where
# dbServer receives from the client (DBSERVER_TX), where the client receives from dbServer
# (DBSERVER_RX) and from the platform manager (PF_MANAGER_RX), where the platform manager
# receives from it (PF_MANAGER_TX).  The Tick period, in ms, must leave room for the Pluck
# time-out.
set(DEPLOYMENT_CLIENT_COLUMNS PD_NAME COMPONENT_INSTANCE_NAME OWN_PD_ID COMP_INSTANCE_ID
    PLUCK_OP_UID MODULE_PROPERTY_ID QUERY_LETTER PORT_OFFSET_DBSERVER_TX PORT_OFFSET_DBSERVER_RX
    PORT_OFFSET_PF_MANAGER_RX PORT_OFFSET_PF_MANAGER_TX TICK_PERIOD_MS)
set(DEPLOYMENT_CLIENTS
    # PD name | instance | PD id | comp id | Pluck UID | "Id" | letter | offsets: db tx, db rx, pfm rx, pfm tx | Tick
    "pdAlpha|Client1|2|1|0x40E083A0|1|A|0|4|5|6|${TICK_PERIOD_MS}"
    "pdBravo|Client2|3|2|0x03C0BF81|2|B|1|7|8|9|${TICK_PERIOD_MS}"
)
# Further clients for the test configuration EXTRA_CLIENTS=<n>, which adds the first n (up to
# 16 clients and one more, the new row of the table check in tests/deployment).  A further
# spare client is one more row.
set(DEPLOYMENT_SPARE_CLIENTS
    "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|${TICK_PERIOD_MS}"
    "pdDelta|Client4|5|4|0x6E2A7D15|4|B|3|13|14|15|${TICK_PERIOD_MS}"
    "pdEcho|Client5|6|5|0x71C4E9A3|5|B|16|17|18|19|${TICK_PERIOD_MS}"
    "pdFoxtrot|Client6|7|6|0xA603E9E1|6|B|20|21|22|23|${TICK_PERIOD_MS}"
    "pdGolf|Client7|8|7|0x7AD98A70|7|B|24|25|26|27|${TICK_PERIOD_MS}"
    "pdHotel|Client8|9|8|0xB38CF45A|8|B|28|29|30|31|${TICK_PERIOD_MS}"
    "pdIndia|Client9|10|9|0x46F7C9EA|9|B|32|33|34|35|${TICK_PERIOD_MS}"
    "pdJuliett|Client10|11|10|0xF5010841|10|B|36|37|38|39|${TICK_PERIOD_MS}"
    "pdKilo|Client11|12|11|0x4935B675|11|B|40|41|42|43|${TICK_PERIOD_MS}"
    "pdLima|Client12|13|12|0x32477961|12|B|44|45|46|47|${TICK_PERIOD_MS}"
    "pdMike|Client13|14|13|0x12EE52D2|13|B|48|49|50|51|${TICK_PERIOD_MS}"
    "pdNovember|Client14|15|14|0x10BC09C5|14|B|52|53|54|55|${TICK_PERIOD_MS}"
    "pdOscar|Client15|16|15|0x4120AC15|15|B|56|57|58|59|${TICK_PERIOD_MS}"
    "pdPapa|Client16|17|16|0xD30288E7|16|B|60|61|62|63|${TICK_PERIOD_MS}"
    "pdQuebec|Client17|18|17|0x8A20D9BF|17|B|64|65|66|67|${TICK_PERIOD_MS}"
)
list(LENGTH DEPLOYMENT_SPARE_CLIENTS _spare_count)
if(NOT EXTRA_CLIENTS MATCHES "^[0-9]+$" OR EXTRA_CLIENTS GREATER _spare_count)
    message(FATAL_ERROR "EXTRA_CLIENTS is '${EXTRA_CLIENTS}': a number from 0 to ${_spare_count}, "
                        "the spare client rows of cmake/Deployment.cmake (add a row for more)")
endif()
if(EXTRA_CLIENTS GREATER 0)
    math(EXPR _last "${EXTRA_CLIENTS} - 1")
    foreach(_i RANGE ${_last})
        list(GET DEPLOYMENT_SPARE_CLIENTS ${_i} _row)
        list(APPEND DEPLOYMENT_CLIENTS "${_row}")
    endforeach()
endif()

# The deliverable whose tree is the master; the others are derived from it by renaming.
set(PD_MASTER_NAME pdBravo)

# DEPLOYMENT_PDS: the client PD names, in table order; DEPLOYMENT_CLIENT_COUNT: how many.
function(_deployment_read_clients)
    set(pds "")
    list(LENGTH DEPLOYMENT_CLIENT_COLUMNS want)
    foreach(row IN LISTS DEPLOYMENT_CLIENTS)
        string(REPLACE "|" ";" f "${row}")
        list(LENGTH f n)
        if(NOT n EQUAL want)
            message(FATAL_ERROR "deployment client row '${row}' has ${n} fields, not ${want}")
        endif()
        list(GET f 0 pd)
        if(pd IN_LIST pds)
            message(FATAL_ERROR "client PD ${pd} has two rows in the deployment table")
        endif()
        list(APPEND pds ${pd})
    endforeach()
    list(LENGTH pds count)
    set(DEPLOYMENT_PDS ${pds} PARENT_SCOPE)
    set(DEPLOYMENT_CLIENT_COUNT ${count} PARENT_SCOPE)
endfunction()

# deployment_client_field(<pd> <COLUMN> <out>): one field of a client's row.
function(deployment_client_field pd column out)
    list(FIND DEPLOYMENT_PDS ${pd} idx)
    list(FIND DEPLOYMENT_CLIENT_COLUMNS ${column} col)
    if(idx LESS 0 OR col LESS 0)
        message(FATAL_ERROR "deployment table has no client ${pd} or column ${column}")
    endif()
    list(GET DEPLOYMENT_CLIENTS ${idx} row)
    string(REPLACE "|" ";" f "${row}")
    list(GET f ${col} v)
    set(${out} "${v}" PARENT_SCOPE)
endfunction()

# True in <out> when the constant's value names no client column (the same for every PD).
function(_deployment_is_common template out)
    if(template MATCHES "<[A-Z_]+>")
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# The value of a constant's template for client <pd>.
function(_deployment_expand pd template out)
    set(v "${template}")
    foreach(column IN LISTS DEPLOYMENT_CLIENT_COLUMNS)
        if(v MATCHES "<${column}>")
            deployment_client_field(${pd} ${column} field)
            string(REPLACE "<${column}>" "${field}" v "${v}")
        endif()
    endforeach()
    set(${out} "${v}" PARENT_SCOPE)
endfunction()

# deployment_value(<pd> <NAME> <out>): the value of constant NAME for client <pd>.
function(deployment_value pd name out)
    foreach(row IN LISTS DEPLOYMENT_CONSTANTS)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 n)
        if(n STREQUAL name)
            list(GET f 2 template)
            _deployment_expand(${pd} "${template}" v)
            set(${out} "${v}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "deployment table has no constant ${name}")
endfunction()

# deployment_port(<pd> <CHANNEL> <out>): BASE_PORT + the client's offset for CHANNEL
# (DBSERVER_TX, DBSERVER_RX, PF_MANAGER_RX, PF_MANAGER_TX).
function(deployment_port pd channel out)
    deployment_client_field(${pd} PORT_OFFSET_${channel} off)
    math(EXPR port "${BASE_PORT} + ${off}")
    set(${out} ${port} PARENT_SCOPE)
endfunction()

set(DEPLOYMENT_CHANNELS DBSERVER_TX DBSERVER_RX PF_MANAGER_RX PF_MANAGER_TX)

# Takes <value> for <use> into the lists named <values> and <uses> of the caller; when the
# value is taken already, stops with "<line>: also <the earlier use>".
macro(_deployment_take values uses value use line)
    list(FIND ${values} "${value}" _taken)
    if(_taken GREATER -1)
        list(GET ${uses} ${_taken} _earlier)
        message(FATAL_ERROR "${line}: also ${_earlier}")
    endif()
    list(APPEND ${values} "${value}")
    list(APPEND ${uses} "${use}")
endmacro()

# What must differ between the clients, and what must fit the wire: checked here, so that a
# new row that collides fails the configuration and not a run.
function(_deployment_check)
    if(NOT PD_MASTER_NAME IN_LIST DEPLOYMENT_PDS)
        message(FATAL_ERROR "the master deliverable ${PD_MASTER_NAME} has no client row")
    endif()
    # Every id and every port of the deployment, peers' and clients', with its use: a value
    # taken twice stops the configuration with a line naming both uses.
    set(ids "")
    set(id_uses "")
    set(udp "")
    set(udp_uses "")
    set(tcp "")
    set(tcp_uses "")
    foreach(entry "PF_MANAGER_PD_ID|the platform manager" "DBSERVER_PD_ID|dbServer")
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 name)
        list(GET entry 1 owner)
        deployment_value(${PD_MASTER_NAME} ${name} id)
        math(EXPR id "${id}")
        _deployment_take(ids id_uses "${id}" "${owner}'s PD id ${name}"
                         "PD id ${id} (${name}) of ${owner} is another PD's")
    endforeach()
    foreach(entry "MONITORING_PORT|udp|the monitor" "MONITOR_HTTP_PORT|tcp|the monitor"
                  "DBSERVER_METRICS_PORT|tcp|dbServer" "PF_MANAGER_METRICS_PORT|tcp|the platform manager")
        string(REPLACE "|" ";" entry "${entry}")
        list(GET entry 0 name)
        list(GET entry 1 protocol)
        list(GET entry 2 owner)
        string(TOUPPER ${protocol} proto)
        deployment_value(${PD_MASTER_NAME} ${name} port)
        if(NOT port MATCHES "^[0-9]+$" OR port LESS 1 OR port GREATER 65535)
            message(FATAL_ERROR "${name} is '${port}': a port from 1 to 65535")
        endif()
        _deployment_take(${protocol} ${protocol}_uses "${port}" "${owner}'s ${name} (${proto})"
                         "port ${port} (${name}, ${proto}) of ${owner} is used twice in the deployment")
    endforeach()
    set(max_offset 0)
    foreach(column COMPONENT_INSTANCE_NAME PLUCK_OP_UID COMP_INSTANCE_ID)
        set(seen_${column} "")
    endforeach()
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        if(NOT pd MATCHES "^pd[A-Z][a-z]+$")
            message(FATAL_ERROR "client PD name '${pd}' is not pd<Name>: its option names are <name>")
        endif()
        deployment_client_field(${pd} COMPONENT_INSTANCE_NAME instance)
        if(NOT instance MATCHES "^Client[0-9]+$")
            message(FATAL_ERROR "component instance '${instance}' of ${pd} is not Client<n>")
        endif()
        foreach(column OWN_PD_ID COMP_INSTANCE_ID MODULE_PROPERTY_ID PORT_OFFSET_DBSERVER_TX
                       PORT_OFFSET_DBSERVER_RX PORT_OFFSET_PF_MANAGER_RX PORT_OFFSET_PF_MANAGER_TX)
            deployment_client_field(${pd} ${column} v)
            if(NOT v MATCHES "^[0-9]+$")
                message(FATAL_ERROR "${column} of ${pd} is '${v}', not a number")
            endif()
        endforeach()
        # The Tick comes every period; a request that times out must end before the next.
        deployment_client_field(${pd} TICK_PERIOD_MS tick)
        deployment_value(${pd} PLUCK_TIMEOUT_MS timeout)
        if(NOT tick MATCHES "^[0-9]+$" OR tick LESS_EQUAL timeout OR tick GREATER 60000)
            message(FATAL_ERROR "TICK_PERIOD_MS of ${pd} is '${tick}': a whole number of ms above "
                                "the Pluck time-out of ${timeout} ms, at most 60000")
        endif()
        deployment_client_field(${pd} PLUCK_OP_UID uid)
        string(REGEX REPLACE "^0x0*" "" digits "${uid}")
        string(LENGTH "${digits}" digits)
        if(NOT uid MATCHES "^0x[0-9A-Fa-f]+$" OR digits GREATER 8)
            message(FATAL_ERROR "PLUCK_OP_UID of ${pd} is '${uid}', not a 32-bit hexadecimal number")
        endif()
        foreach(column COMPONENT_INSTANCE_NAME PLUCK_OP_UID COMP_INSTANCE_ID)
            deployment_client_field(${pd} ${column} v)
            if(NOT column STREQUAL "COMPONENT_INSTANCE_NAME")
                math(EXPR v "${v}")
            endif()
            if(v IN_LIST seen_${column})
                message(FATAL_ERROR "${column} ${v} of ${pd} is another client's too")
            endif()
            list(APPEND seen_${column} ${v})
        endforeach()
        # The module asks for column A when its property "Id" is 1 and for B otherwise.
        deployment_client_field(${pd} MODULE_PROPERTY_ID property)
        deployment_client_field(${pd} QUERY_LETTER letter)
        if((property EQUAL 1 AND NOT letter STREQUAL "A") OR
           (NOT property EQUAL 1 AND NOT letter STREQUAL "B"))
            message(FATAL_ERROR "${pd}'s module asks for column ${letter} with \"Id\" ${property}")
        endif()
        deployment_client_field(${pd} OWN_PD_ID id)
        # The PD id is also the channel id byte of every fragment the client sends.
        if(id GREATER 255)
            message(FATAL_ERROR "PD id ${id} of ${pd} is another PD's or not a byte")
        endif()
        math(EXPR id "${id}")
        _deployment_take(ids id_uses "${id}" "${pd}'s PD id OWN_PD_ID"
                         "PD id ${id} of ${pd} is another PD's")
        foreach(channel IN LISTS DEPLOYMENT_CHANNELS)
            deployment_client_field(${pd} PORT_OFFSET_${channel} off)
            if(off GREATER max_offset)
                set(max_offset ${off})
            endif()
            deployment_port(${pd} ${channel} port)
            _deployment_take(udp udp_uses "${port}" "${pd}'s ${channel} (UDP)"
                             "port ${port} (${channel}) of ${pd} is used twice in the deployment")
        endforeach()
    endforeach()
    math(EXPR top "${BASE_PORT} + ${max_offset}")
    if(BASE_PORT LESS 1 OR top GREATER 65535)
        message(FATAL_ERROR "BASE_PORT must leave room for offsets 0..${max_offset} below 65536")
    endif()
    # The PDs read PEER_HOST with inet_aton and resolve no names; four decimal bytes, no
    # leading zeros (which inet_aton would read as octal).
    set(byte "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
    if(NOT PEER_HOST MATCHES "^${byte}\\.${byte}\\.${byte}\\.${byte}$")
        message(FATAL_ERROR "PEER_HOST '${PEER_HOST}' is not a dotted IPv4 address (four "
                "numbers 0..255, e.g. 192.0.2.10): the PDs resolve no host names")
    endif()
    foreach(name TUNNEL_PEERS_ADDR TUNNEL_CLIENTS_ADDR)
        if(NOT ${name} MATCHES "^${byte}\\.${byte}\\.${byte}\\.${byte}$")
            message(FATAL_ERROR "${name} '${${name}}' is not a dotted IPv4 address (e.g. 10.73.0.1)")
        endif()
    endforeach()
    if(TUNNEL_PEERS_ADDR STREQUAL TUNNEL_CLIENTS_ADDR)
        message(FATAL_ERROR "TUNNEL_PEERS_ADDR and TUNNEL_CLIENTS_ADDR are both ${TUNNEL_PEERS_ADDR}: "
                            "each host has a tunnel address of its own")
    endif()
    if(NOT TUNNEL_PORT MATCHES "^[0-9]+$" OR TUNNEL_PORT LESS 1 OR TUNNEL_PORT GREATER 65535 OR
       TUNNEL_PORT IN_LIST ports)
        message(FATAL_ERROR "TUNNEL_PORT '${TUNNEL_PORT}' is not a UDP port (1..65535) apart from "
                            "the deployment's own")
    endif()
    if(NOT TUNNEL_PREFIX_LEN MATCHES "^[0-9]+$" OR TUNNEL_PREFIX_LEN LESS 8 OR
       TUNNEL_PREFIX_LEN GREATER 30)
        message(FATAL_ERROR "TUNNEL_PREFIX_LEN '${TUNNEL_PREFIX_LEN}' is not a prefix length of 8..30")
    endif()
    if(NOT TUNNEL_INTERFACE MATCHES "^[a-z][a-z0-9-]*$")
        message(FATAL_ERROR "TUNNEL_INTERFACE '${TUNNEL_INTERFACE}' is not an interface name "
                            "(lower-case letters, digits, '-')")
    endif()
    string(LENGTH "${TUNNEL_INTERFACE}" _len)
    if(_len GREATER 15)
        message(FATAL_ERROR "TUNNEL_INTERFACE '${TUNNEL_INTERFACE}' is longer than 15 characters")
    endif()
endfunction()

# Reads the client rows and checks the whole table; the configuration stops at a bad row.
macro(deployment_load)
    _deployment_read_clients()
    _deployment_check()
endmacro()
deployment_load()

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

# The client PD ids in table order, as a C++ initialiser list ("2u, 3u").
function(_deployment_client_ids_cxx out)
    set(ids "")
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        deployment_client_field(${pd} OWN_PD_ID id)
        list(APPEND ids "${id}u")
    endforeach()
    string(REPLACE ";" ", " ids "${ids}")
    set(${out} "${ids}" PARENT_SCOPE)
endfunction()

# generated/<pd>/deployment.h: the constants of one deliverable under their own names, and
# the PD ids of every client of the deployment (its availability rows).
function(deployment_generate_pd_header pd)
    set(h "// Deployment constants of ${pd}, generated from cmake/Deployment.cmake. Do not edit.\n")
    string(APPEND h "#pragma once\n#include <cstdint>\n\n")
    foreach(row IN LISTS DEPLOYMENT_CONSTANTS)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 name)
        list(GET f 1 kind)
        list(GET f 2 template)
        _deployment_expand(${pd} "${template}" v)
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
    _deployment_client_ids_cxx(ids)
    string(APPEND h "\n// The client PDs of the deployment, this one among them, in table order.\n")
    string(APPEND h "inline constexpr std::uint32_t CLIENT_PD_IDS[] = {${ids}};\n")
    file(WRITE ${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h.tmp "${h}")
    configure_file(${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h.tmp
                   ${CMAKE_BINARY_DIR}/generated/${pd}/deployment.h COPYONLY)
endfunction()

# generated/common/deployment_table.h: every client's column, for the peers and the tests
# that play a peer.  deployment::clients is in table order: [0] pdAlpha, [1] pdBravo, ...
function(deployment_generate_common_header)
    set(h "// Every client of the deployment table, generated from cmake/Deployment.cmake. Do not edit.\n")
    string(APPEND h "#pragma once\n#include <cstdint>\n\nnamespace deployment {\n\n")
    string(APPEND h "struct ClientPd {\n")
    foreach(row IN LISTS DEPLOYMENT_CONSTANTS)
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
    string(APPEND h "inline constexpr int CLIENT_COUNT = ${DEPLOYMENT_CLIENT_COUNT};\n\n")
    string(APPEND h "inline constexpr ClientPd clients[CLIENT_COUNT] = {\n")
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        string(APPEND h "    {\n")
        foreach(row IN LISTS DEPLOYMENT_CONSTANTS)
            string(REPLACE "|" ";" f "${row}")
            list(GET f 0 name)
            list(GET f 1 kind)
            list(GET f 2 template)
            _deployment_expand(${pd} "${template}" v)
            _deployment_cxx(${kind} "${v}" cv)
            string(APPEND h "        ${cv},  // ${name}\n")
        endforeach()
        set(p "")
        foreach(channel IN LISTS DEPLOYMENT_CHANNELS)
            deployment_port(${pd} ${channel} port)
            list(APPEND p ${port})
        endforeach()
        string(REPLACE ";" ", " p "${p}")
        string(APPEND h "        ${p},\n    },\n")
    endforeach()
    string(APPEND h "};\n\n")
    string(APPEND h "// Ticks a second of a client, from its Tick period.\n")
    string(APPEND h "constexpr double ticks_per_second(const ClientPd& c) {\n")
    string(APPEND h "    return 1000.0 / c.TICK_PERIOD_MS;\n}\n\n")
    # The constants that name no client column are the deployment's common constants.
    foreach(row IN LISTS DEPLOYMENT_CONSTANTS)
        string(REPLACE "|" ";" f "${row}")
        list(GET f 0 name)
        list(GET f 1 kind)
        list(GET f 2 template)
        _deployment_is_common("${template}" common)
        if(common)
            _deployment_cxx(${kind} "${template}" cv)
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
#   CLIENT_PD_IDS          the clients' PD ids, in the order of CLIENT_PDS
#   CLIENT_TICK_PERIODS_MS the clients' Tick periods in ms, in the order of CLIENT_PDS
#   CLIENT_PLUCK_UIDS      the clients' Pluck UIDs, in the same order
#   PF_MANAGER_PD_ID, DBSERVER_PD_ID, PEER_HOST
#   PORTS                  every UDP port of the deployment (free before a run)
#   MONITOR_PORTS, PF_MANAGER_PORTS, DBSERVER_PORTS
#                          where each peer receives: bound means ready
#   MONITOR_HTTP_PORT, DBSERVER_METRICS_PORT, PF_MANAGER_METRICS_PORT
#                          the peers' TCP ports: console, /metrics (loopback by default)
#   TUNNEL_INTERFACE, TUNNEL_PORT, TUNNEL_PEERS_ADDR, TUNNEL_CLIENTS_ADDR, TUNNEL_PREFIX_LEN
#                          the WireGuard link between the hosts (tools/wireguard)
function(deployment_generate_env)
    set(peer_ports "")
    set(db_ports "")
    set(client_ids "")
    set(client_ticks "")
    set(client_uids "")
    set(max_offset 9)
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        deployment_client_field(${pd} OWN_PD_ID id)
        list(APPEND client_ids ${id})
        deployment_client_field(${pd} TICK_PERIOD_MS tick)
        list(APPEND client_ticks ${tick})
        deployment_client_field(${pd} PLUCK_OP_UID uid)
        list(APPEND client_uids ${uid})
        foreach(channel IN LISTS DEPLOYMENT_CHANNELS)
            deployment_client_field(${pd} PORT_OFFSET_${channel} off)
            if(off GREATER max_offset)
                set(max_offset ${off})
            endif()
        endforeach()
        deployment_port(${pd} PF_MANAGER_TX port)
        list(APPEND peer_ports ${port})
        deployment_port(${pd} DBSERVER_TX port)
        list(APPEND db_ports ${port})
    endforeach()
    deployment_value(${PD_MASTER_NAME} MONITORING_PORT monitoring)
    deployment_value(${PD_MASTER_NAME} PF_MANAGER_PD_ID pfm_id)
    deployment_value(${PD_MASTER_NAME} DBSERVER_PD_ID db_id)
    deployment_value(${PD_MASTER_NAME} MONITOR_HTTP_PORT monitor_http)
    deployment_value(${PD_MASTER_NAME} DBSERVER_METRICS_PORT db_metrics)
    deployment_value(${PD_MASTER_NAME} PF_MANAGER_METRICS_PORT pfm_metrics)
    set(ports "")
    foreach(off RANGE ${max_offset})
        math(EXPR port "${BASE_PORT} + ${off}")
        list(APPEND ports ${port})
    endforeach()
    list(APPEND ports ${monitoring})
    set(e "# The deployment of this build for scripts/run, generated from cmake/Deployment.cmake. Do not edit.\n")
    foreach(pair "PEERS;monitor PF_Manager dbServer" "CLIENT_PDS;${DEPLOYMENT_PDS}"
                 "CLIENT_PD_IDS;${client_ids}" "CLIENT_TICK_PERIODS_MS;${client_ticks}"
                 "CLIENT_PLUCK_UIDS;${client_uids}"
                 "PF_MANAGER_PD_ID;${pfm_id}"
                 "DBSERVER_PD_ID;${db_id}" "PEER_HOST;${PEER_HOST}" "PORTS;${ports}"
                 "MONITOR_PORTS;${monitoring}" "PF_MANAGER_PORTS;${peer_ports}"
                 "DBSERVER_PORTS;${db_ports}" "MONITOR_HTTP_PORT;${monitor_http}"
                 "DBSERVER_METRICS_PORT;${db_metrics}" "PF_MANAGER_METRICS_PORT;${pfm_metrics}"
                 "TUNNEL_INTERFACE;${TUNNEL_INTERFACE}" "TUNNEL_PORT;${TUNNEL_PORT}"
                 "TUNNEL_PEERS_ADDR;${TUNNEL_PEERS_ADDR}" "TUNNEL_CLIENTS_ADDR;${TUNNEL_CLIENTS_ADDR}"
                 "TUNNEL_PREFIX_LEN;${TUNNEL_PREFIX_LEN}")
        list(POP_FRONT pair key)
        string(REPLACE ";" " " value "${pair}")
        string(APPEND e "${key}=${value}\n")
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/generated/common/deployment.env.tmp "${e}")
    configure_file(${CMAKE_BINARY_DIR}/generated/common/deployment.env.tmp
                   ${CMAKE_BINARY_DIR}/generated/common/deployment.env COPYONLY)
endfunction()

# generated/deploy/prometheus.yml: Prometheus' scrape configuration of the three peers'
# /metrics ports; deploy/prometheus.yml is this file, checked by tests/deployment.
function(deployment_generate_prometheus_config)
    deployment_value(${PD_MASTER_NAME} MONITOR_HTTP_PORT monitor_http)
    deployment_value(${PD_MASTER_NAME} DBSERVER_METRICS_PORT db_metrics)
    deployment_value(${PD_MASTER_NAME} PF_MANAGER_METRICS_PORT pfm_metrics)
    set(y "# Prometheus scrape configuration of the deployment's peers, generated from\n")
    string(APPEND y "# cmake/Deployment.cmake (the peers serve /metrics on loopback by default).\n")
    string(APPEND y "global:\n  scrape_interval: 15s\n  evaluation_interval: 15s\n\n")
    # The alerting rules beside this file (cmake/AlertRules.cmake), and an Alertmanager on its
    # usual port on loopback.
    string(APPEND y "rule_files:\n  - prometheus-rules.yml\n\n")
    string(APPEND y "alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:9093']\n\n")
    string(APPEND y "scrape_configs:\n")
    foreach(pair "monitor;${monitor_http}" "PF_Manager;${pfm_metrics}" "dbServer;${db_metrics}")
        list(POP_FRONT pair job)
        string(APPEND y "  - job_name: ${job}\n    static_configs:\n      - targets: ['127.0.0.1:${pair}']\n")
    endforeach()
    file(WRITE ${CMAKE_BINARY_DIR}/generated/deploy/prometheus.yml.tmp "${y}")
    configure_file(${CMAKE_BINARY_DIR}/generated/deploy/prometheus.yml.tmp
                   ${CMAKE_BINARY_DIR}/generated/deploy/prometheus.yml COPYONLY)
endfunction()
