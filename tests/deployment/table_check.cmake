# Loads the deployment table with one more client row, ROW (none when empty), and the peers'
# host PEER_HOST when given, in script mode:
#   cmake -DROW="<row>" [-DPEER_HOST=<host>] -P table_check.cmake
# The table's own check must refuse them (the test expects its message), or accept them.
cmake_minimum_required(VERSION 3.25)
set(EXTRA_CLIENTS 0)
set(TICK_PERIOD_MS 50)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Deployment.cmake)
if(NOT ROW STREQUAL "")
    list(APPEND DEPLOYMENT_CLIENTS "${ROW}")
endif()
deployment_load()
list(JOIN DEPLOYMENT_PDS ", " pds)
message(STATUS "accepted: ${pds}")
