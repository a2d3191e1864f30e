add_tool_test(deployment_table_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployment_table_test.cpp)
add_pd_test(deployment_constants_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployment_constants_test.cpp)

# The table's own check, on one more client row each: a row that fits is taken, a row that
# collides with another PD's id, ports, instance or UID, or does not fit the wire, stops the
# configuration with a line that names the fault.
function(_table_check_case name expect row)
    string(REPLACE " " "[ \n]+" expect "${expect}")  # CMake wraps its error lines
    add_test(NAME deployment.TableCheck.${name}
             COMMAND ${CMAKE_COMMAND} -DROW=${row} -P ${CMAKE_CURRENT_LIST_DIR}/table_check.cmake)
    set_tests_properties(deployment.TableCheck.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 60)
endfunction()
_table_check_case(TakesAThirdClient "accepted: pdAlpha, pdBravo, pdCharlie"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesAnotherClientsPdId "PD id 3 of pdCharlie is another PD's: also pdBravo's PD id"
                  "pdCharlie|Client3|3|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesAPeersPdId "PD id 1 of pdCharlie is another PD's: also dbServer's PD id DBSERVER_PD_ID"
                  "pdCharlie|Client3|1|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesAPdIdBeyondAByte "PD id 256 of pdCharlie is another PD's or not a byte"
                  "pdCharlie|Client3|256|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesAnotherClientsPort
                  "port 60007 \\(DBSERVER_RX\\) of pdCharlie is used twice in the deployment: also pd[A-Za-z]+'s DBSERVER_RX \\(UDP\\)"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|7|11|12|50")
_table_check_case(RefusesTheMonitoringPort
                  "port 60421 \\(PF_MANAGER_TX\\) of pdCharlie is used twice in the deployment: also the monitor's MONITORING_PORT \\(UDP\\)"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|421|50")
_table_check_case(RefusesAPortBeyond65535 "BASE_PORT must leave room for offsets 0..5536"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|5536|50")
_table_check_case(RefusesAnotherClientsInstance "COMPONENT_INSTANCE_NAME Client2 of pdCharlie"
                  "pdCharlie|Client2|4|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesAnotherClientsUid "PLUCK_OP_UID [0-9]+ of pdCharlie is another client's"
                  "pdCharlie|Client3|4|3|0x03C0BF81|3|B|2|10|11|12|50")
_table_check_case(RefusesAUidWiderThan32Bits "PLUCK_OP_UID of pdCharlie is '0x15B1D62C4'"
                  "pdCharlie|Client3|4|3|0x15B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesALetterTheModuleDoesNotAsk "pdCharlie's module asks for column A"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|A|2|10|11|12|50")
_table_check_case(RefusesASecondRowOfAClient "client PD pdBravo has two rows"
                  "pdBravo|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|50")
_table_check_case(RefusesARowOfTooFewFields "fields, not 12"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12")
_table_check_case(RefusesATickNotAboveThePluckTimeout
                  "TICK_PERIOD_MS of pdCharlie is '10': a whole number of ms above the Pluck"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|10")
_table_check_case(RefusesATickThatIsNoWholeNumber "TICK_PERIOD_MS of pdCharlie is '20.5'"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|20.5")
_table_check_case(TakesATickOf20Ms "accepted: pdAlpha, pdBravo, pdCharlie"
                  "pdCharlie|Client3|4|3|0x5B1D62C4|3|B|2|10|11|12|20")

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
             COMMAND ${CMAKE_COMMAND} -DROW= -DPEER_HOST=${host}
                     -P ${CMAKE_CURRENT_LIST_DIR}/table_check.cmake)
    set_tests_properties(deployment.PeerHostCheck.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 60)
endfunction()
_peer_host_case(TakesADottedAddress "accepted: pdAlpha, pdBravo" "198.18.0.1")
_peer_host_case(TakesTheEdgesOfEveryByte "accepted: pdAlpha, pdBravo" "255.0.250.9")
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
