# The Wireshark dissector against a capture of a real run: the five programs in a network
# namespace of the test's own (root only; skipped with a line otherwise), so it holds no
# port lock.  Ports, channel id and UID of pdBravo come from the deployment table.
deployment_value(pdBravo OWN_PD_ID _ws_chan)
deployment_value(pdBravo PLUCK_OP_UID _ws_uid)
deployment_value(pdBravo MONITORING_PORT _ws_mon)
deployment_value(pdAlpha PLUCK_OP_UID _ws_other_uid)
deployment_port(pdBravo DBSERVER_TX _ws_db_port)
deployment_port(pdBravo DBSERVER_RX _ws_answer_port)
set(_ws_db_ports "")
set(_ws_answer_ports "")
foreach(pd IN LISTS DEPLOYMENT_PDS)
    deployment_port(${pd} DBSERVER_TX p)
    list(APPEND _ws_db_ports ${p})
    deployment_port(${pd} DBSERVER_RX p)
    list(APPEND _ws_answer_ports ${p})
endforeach()
string(REPLACE ";" "," _ws_db_ports "${_ws_db_ports}")
string(REPLACE ";" "," _ws_answer_ports "${_ws_answer_ports}")

# A port outside the deployment, for the heuristic dissectors (and the next one up, from
# which the test sends).
math(EXPR _ws_foreign_port "${BASE_PORT} - 1000")

add_netns_test(NAME wireshark.capture_test
               COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/capture_test.py
                       --bin ${CMAKE_BINARY_DIR}/bin
                       --lua ${CMAKE_BINARY_DIR}/tools/wireshark/eli.lua
                       --work ${CMAKE_BINARY_DIR}/tests/wireshark/capture
                       --db-port ${_ws_db_port} --answer-port ${_ws_answer_port}
                       --chan ${_ws_chan} --uid ${_ws_uid} --other-uid ${_ws_other_uid} --foreign-port ${_ws_foreign_port}
                       --monitoring-port ${_ws_mon}
                       --all-db-ports ${_ws_db_ports} --all-answer-ports ${_ws_answer_ports})
set_tests_properties(wireshark.capture_test PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
