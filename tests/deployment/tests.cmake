add_tool_test(deployment_table_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployment_table_test.cpp)
add_pd_test(deployment_constants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployment_constants_test.cpp)

# The table's own check, on one more client row each: a row that fits is taken, a row that
# collides with another PD's id, ports, instance or UID, or does not fit the wire, stops the
# configuration with a line that names the fault.  The script loads this build's table (its
# client rows and settings); the new row is the first spare row not in the deployment, and
# each case changes one field of it to a value taken from the table.
function(_table_check_case name expect row)
    string(REPLACE " " "[ \n]+" expect "${expect}")  # CMake wraps its error lines
    add_test(NAME deployment.TableCheck.${name}
             COMMAND ${CMAKE_COMMAND} -DROW=${row} -DEXTRA_CLIENTS=${EXTRA_CLIENTS}
                     -DTICK_PERIOD_MS=${TICK_PERIOD_MS} -DBASE_PORT=${BASE_PORT}
                     -P ${CMAKE_CURRENT_LIST_DIR}/table_check.cmake)
    set_tests_properties(deployment.TableCheck.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 60)
endfunction()
# <out>: the row <row> with field <index> (a column of DEPLOYMENT_CLIENT_COLUMNS) set to <value>.
function(_table_check_row out row column value)
    list(FIND DEPLOYMENT_CLIENT_COLUMNS ${column} index)
    string(REPLACE "|" ";" f "${row}")
    list(REMOVE_AT f ${index})
    list(INSERT f ${index} "${value}")
    list(JOIN f "|" r)
    set(${out} "${r}" PARENT_SCOPE)
endfunction()
set(_new "")
foreach(_row IN LISTS DEPLOYMENT_SPARE_CLIENTS)
    string(REPLACE "|" ";" _f "${_row}")
    list(GET _f 0 _pd)
    if(NOT _pd IN_LIST DEPLOYMENT_PDS)
        set(_new "${_row}")
        break()
    endif()
endforeach()
if(_new STREQUAL "")
    message(FATAL_ERROR "every spare client row of cmake/Deployment.cmake is in this deployment: "
                        "add one more spare row, the table check's new client")
endif()
list(GET _f 0 _pd)
list(GET DEPLOYMENT_PDS -1 _other)
list(JOIN DEPLOYMENT_PDS ", " _accepted)
foreach(_column COMPONENT_INSTANCE_NAME OWN_PD_ID PLUCK_OP_UID MODULE_PROPERTY_ID
                PORT_OFFSET_DBSERVER_RX)
    deployment_client_field(${_other} ${_column} _other_${_column})
endforeach()
deployment_port(${_other} DBSERVER_RX _other_port)
deployment_value(${_other} DBSERVER_PD_ID _peer_id)
deployment_value(${_other} MONITORING_PORT _monitoring)
deployment_value(${_other} PLUCK_TIMEOUT_MS _timeout)
math(EXPR _monitoring_offset "${_monitoring} - ${BASE_PORT}")
math(EXPR _beyond_offset "65536 - ${BASE_PORT}")
list(GET _f 5 _property)
if(_property EQUAL 1)
    set(_wrong_letter B)
else()
    set(_wrong_letter A)
endif()
list(LENGTH DEPLOYMENT_CLIENT_COLUMNS _columns)
list(REMOVE_AT _f -1)
list(JOIN _f "|" _short)
# name | expected line | column | value (the column empty: the row as it is)
foreach(_case
        "TakesOneMoreClient|accepted: ${_accepted}, ${_pd}||"
        "RefusesAnotherClientsPdId|PD id ${_other_OWN_PD_ID} of ${_pd} is another PD's: also ${_other}'s PD id|OWN_PD_ID|${_other_OWN_PD_ID}"
        "RefusesAPeersPdId|PD id ${_peer_id} of ${_pd} is another PD's: also dbServer's PD id DBSERVER_PD_ID|OWN_PD_ID|${_peer_id}"
        "RefusesAPdIdBeyondAByte|PD id 256 of ${_pd} is another PD's or not a byte|OWN_PD_ID|256"
        "RefusesAnotherClientsPort|port ${_other_port} \\(DBSERVER_RX\\) of ${_pd} is used twice in the deployment: also ${_other}'s DBSERVER_RX \\(UDP\\)|PORT_OFFSET_DBSERVER_RX|${_other_PORT_OFFSET_DBSERVER_RX}"
        "RefusesTheMonitoringPort|port ${_monitoring} \\(PF_MANAGER_TX\\) of ${_pd} is used twice in the deployment: also the monitor's MONITORING_PORT \\(UDP\\)|PORT_OFFSET_PF_MANAGER_TX|${_monitoring_offset}"
        "RefusesAPortBeyond65535|BASE_PORT must leave room for offsets 0..${_beyond_offset}|PORT_OFFSET_PF_MANAGER_TX|${_beyond_offset}"
        "RefusesAnotherClientsInstance|COMPONENT_INSTANCE_NAME ${_other_COMPONENT_INSTANCE_NAME} of ${_pd}|COMPONENT_INSTANCE_NAME|${_other_COMPONENT_INSTANCE_NAME}"
        "RefusesAnotherClientsUid|PLUCK_OP_UID [0-9]+ of ${_pd} is another client's|PLUCK_OP_UID|${_other_PLUCK_OP_UID}"
        "RefusesAUidWiderThan32Bits|PLUCK_OP_UID of ${_pd} is '0x100000000'|PLUCK_OP_UID|0x100000000"
        "RefusesALetterTheModuleDoesNotAsk|${_pd}'s module asks for column ${_wrong_letter}|QUERY_LETTER|${_wrong_letter}"
        "RefusesASecondRowOfAClient|client PD ${_other} has two rows|PD_NAME|${_other}"
        "RefusesATickNotAboveThePluckTimeout|TICK_PERIOD_MS of ${_pd} is '${_timeout}': a whole number of ms above the Pluck|TICK_PERIOD_MS|${_timeout}"
        "RefusesATickThatIsNoWholeNumber|TICK_PERIOD_MS of ${_pd} is '20.5'|TICK_PERIOD_MS|20.5"
        "TakesATickOf20Ms|accepted: ${_accepted}, ${_pd}|TICK_PERIOD_MS|20")
    string(REPLACE "|" ";" _c "${_case}")
    list(GET _c 0 _name)
    list(GET _c 1 _expect)
    list(GET _c 2 _column)
    list(GET _c 3 _value)
    set(_row "${_new}")
    if(NOT _column STREQUAL "")
        _table_check_row(_row "${_new}" ${_column} "${_value}")
    endif()
    _table_check_case(${_name} "${_expect}" "${_row}")
endforeach()
_table_check_case(RefusesARowOfTooFewFields "fields, not ${_columns}" "${_short}")

# The peers' constants: every id and every TCP port once in the deployment, each collision
# named with both uses; a TCP port may share a UDP port's number.
function(_constant_check_case name expect constant)
    string(REPLACE " " "[ \n]+" expect "${expect}")  # CMake wraps its error lines
    add_test(NAME deployment.TableCheck.${name}
             COMMAND ${CMAKE_COMMAND} -DROW= -DCONSTANT=${constant}
                     -P ${CMAKE_CURRENT_LIST_DIR}/table_check.cmake)
    set_tests_properties(deployment.TableCheck.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 60)
endfunction()
_constant_check_case(RefusesTwoTcpServersOnOnePort
    "port 60430 \\(DBSERVER_METRICS_PORT, TCP\\) of dbServer is used twice in the deployment: also the monitor's MONITOR_HTTP_PORT \\(TCP\\)"
    "DBSERVER_METRICS_PORT|int|60430")
_constant_check_case(RefusesATcpPortBeyond65535 "PF_MANAGER_METRICS_PORT is '65536': a port from 1 to 65535"
    "PF_MANAGER_METRICS_PORT|int|65536")
_constant_check_case(RefusesTwoPeersOfOnePdId
    "PD id 0 \\(DBSERVER_PD_ID\\) of dbServer is another PD's: also the platform manager's PD id PF_MANAGER_PD_ID"
    "DBSERVER_PD_ID|u32|0")
_constant_check_case(RefusesAPeersIdThatIsAClients "PD id 2 of pd[A-Za-z]+ is another PD's: also dbServer's PD id"
    "DBSERVER_PD_ID|u32|2")
_constant_check_case(RefusesTheMonitoringPortOnAClientsPort
    "port 60[0-9]+ \\([A-Z_]+\\) of pd[A-Za-z]+ is used twice in the deployment: also the monitor's MONITORING_PORT \\(UDP\\)"
    "MONITORING_PORT|int|60004")
_constant_check_case(TakesATcpPortThatIsAUdpPortsNumber "accepted: pdAlpha, pdBravo"
    "MONITOR_HTTP_PORT|int|60421")

# The peers' host: only a dotted IPv4 address configures.
function(_peer_host_case name expect host)
    add_test(NAME deployment.PeerHostCheck.${name}
             COMMAND ${CMAKE_COMMAND} -DROW= -DPEER_HOST=${host} -DEXTRA_CLIENTS=${EXTRA_CLIENTS}
                     -DTICK_PERIOD_MS=${TICK_PERIOD_MS} -DBASE_PORT=${BASE_PORT} -P ${CMAKE_CURRENT_LIST_DIR}/table_check.cmake)
    set_tests_properties(deployment.PeerHostCheck.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 60)
endfunction()
_peer_host_case(TakesADottedAddress "accepted: ${_accepted}" "198.18.0.1")
_peer_host_case(TakesTheEdgesOfEveryByte "accepted: ${_accepted}" "255.0.250.9")
foreach(host "peers.example" "10.1.2" "10.1.2.3.4" "256.1.2.3" "010.1.2.3" "0x7f.0.0.1"
             "10.1.2.3/24" "::1")
    string(MAKE_C_IDENTIFIER "${host}" id)
    _peer_host_case(Refuses_${id} "PEER_HOST '${host}' is not a dotted IPv4 address" "${host}")
endforeach()

# The nftables rules generated from the table, loaded in a private network namespace (root
# only; skipped with a line otherwise): each deployment port takes only its peers' datagrams.
deployment_nft_ports(_nft_client_ports _nft_peer_ports)
list(JOIN _nft_client_ports "," _nft_client_ports)
list(JOIN _nft_peer_ports "," _nft_peer_ports)
math(EXPR _nft_foreign_port "${BASE_PORT} - 1000")
add_netns_test(NAME deployment.NftRules.OnlyThePeersReachTheDeploymentsPorts
               COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/nft_rules_test.py
                       --rules ${CMAKE_BINARY_DIR}/generated/common/pd-deployment.nft
                       --client-ports ${_nft_client_ports} --peer-ports ${_nft_peer_ports}
                       --foreign-port ${_nft_foreign_port}
                       --tunnel-rules ${CMAKE_BINARY_DIR}/generated/common/pd-deployment-tunnel.nft
                       --tunnel-interface ${TUNNEL_INTERFACE} --tunnel-port ${TUNNEL_PORT}
                       --tunnel-peers ${TUNNEL_PEERS_ADDR} --tunnel-clients ${TUNNEL_CLIENTS_ADDR})
set_tests_properties(deployment.NftRules.OnlyThePeersReachTheDeploymentsPorts PROPERTIES
                     TIMEOUT 60 SKIP_RETURN_CODE 77)

# The table is the one source: an edit of it reaches an existing build at its next build and
# configure names it; an override is named with where it came from.
add_test(NAME deployment.TableEdit.ReachesAnExistingBuildAndIsNamed
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/table_edit_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(deployment.TableEdit.ReachesAnExistingBuildAndIsNamed PROPERTIES TIMEOUT 120)

# The index from each product file to its tests in tests/README.md is what scripts/test-index
# writes: a new test or product file that made it stale fails here.
add_test(NAME deployment.TestIndex.IsUpToDate
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/test-index --check)
set_tests_properties(deployment.TestIndex.IsUpToDate PROPERTIES TIMEOUT 60)
