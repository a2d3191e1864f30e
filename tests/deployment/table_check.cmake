# Loads the deployment table with one more client row, ROW (none when empty), the peers'
# host PEER_HOST when given, and a constant's entry CONSTANT ("NAME|kind|value") in place of
# the table's, in script mode:
#   cmake -DROW="<row>" [-DPEER_HOST=<host>] [-DCONSTANT=<entry>] [-DEXTRA_CLIENTS=<n>]
#         [-DTICK_PERIOD_MS=<ms>] [-DBASE_PORT=<port>] -P table_check.cmake
# (the settings of the build whose table is checked; the table's own by default).
# The table's own check must refuse them (the test expects its message), or accept them.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED EXTRA_CLIENTS)
    set(EXTRA_CLIENTS 0)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Deployment.cmake)
if(NOT ROW STREQUAL "")
    list(APPEND DEPLOYMENT_CLIENTS "${ROW}")
endif()
if(DEFINED CONSTANT AND NOT CONSTANT STREQUAL "")
    string(REGEX REPLACE "\\|.*" "" name "${CONSTANT}")
    list(TRANSFORM DEPLOYMENT_CONSTANTS REPLACE "^${name}\\|.*" "${CONSTANT}")
endif()
deployment_load()
list(JOIN DEPLOYMENT_PDS ", " pds)
message(STATUS "accepted: ${pds}")
