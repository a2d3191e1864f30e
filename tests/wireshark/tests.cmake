# The Wireshark dissector against a capture of a real run: the five programs in a network
# namespace of the test's own (root only; skipped with a line otherwise), so it holds no
# port lock.  Ports, channel id and UID of pdBravo come from the deployment table.
list(FIND DEPLOYMENT_PDS pdBravo _ws_idx)
math(EXPR _ws_col "${_ws_idx} + 2")
wireshark_deployment_value(OWN_PD_ID ${_ws_col} _ws_chan)
wireshark_deployment_value(PLUCK_OP_UID ${_ws_col} _ws_uid)
wireshark_deployment_value(PORT_OFFSET_DBSERVER_TX ${_ws_col} _ws_db_off)
wireshark_deployment_value(PORT_OFFSET_DBSERVER_RX ${_ws_col} _ws_rx_off)
wireshark_deployment_value(MONITORING_PORT ${_ws_col} _ws_mon)
list(FIND DEPLOYMENT_PDS pdAlpha _ws_other)
math(EXPR _ws_other "${_ws_other} + 2")
wireshark_deployment_value(PLUCK_OP_UID ${_ws_other} _ws_other_uid)
math(EXPR _ws_db_port "${BASE_PORT} + ${_ws_db_off}")
math(EXPR _ws_answer_port "${BASE_PORT} + ${_ws_rx_off}")
set(_ws_db_ports "")
set(_ws_answer_ports "")
foreach(pd IN LISTS DEPLOYMENT_PDS)
    list(FIND DEPLOYMENT_PDS ${pd} i)
    math(EXPR c "${i} + 2")
    wireshark_deployment_value(PORT_OFFSET_DBSERVER_TX ${c} o)
    math(EXPR p "${BASE_PORT} + ${o}")
    list(APPEND _ws_db_ports ${p})
    wireshark_deployment_value(PORT_OFFSET_DBSERVER_RX ${c} o)
    math(EXPR p "${BASE_PORT} + ${o}")
    list(APPEND _ws_answer_ports ${p})
endforeach()
string(REPLACE ";" "," _ws_db_ports "${_ws_db_ports}")
string(REPLACE ";" "," _ws_answer_ports "${_ws_answer_ports}")

# A port outside the deployment, for the heuristic dissectors (and the next one up, from
# which the test sends).
math(EXPR _ws_foreign_port "${BASE_PORT} - 1000")

add_test(NAME wireshark.capture_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/capture_test.py
                 --bin ${CMAKE_BINARY_DIR}/bin
                 --lua ${CMAKE_BINARY_DIR}/tools/wireshark/eli.lua
                 --work ${CMAKE_BINARY_DIR}/tests/wireshark/capture
                 --db-port ${_ws_db_port} --answer-port ${_ws_answer_port}
                 --chan ${_ws_chan} --uid ${_ws_uid} --other-uid ${_ws_other_uid} --foreign-port ${_ws_foreign_port}
                 --monitoring-port ${_ws_mon}
                 --all-db-ports ${_ws_db_ports} --all-answer-ports ${_ws_answer_ports})
set_tests_properties(wireshark.capture_test PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
