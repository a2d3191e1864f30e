# Loads the deployment table with one more client row, ROW, in script mode:
#   cmake -DROW="<row>" -P table_check.cmake
# The table's own check must refuse the row (the test expects its message), or accept it.
cmake_minimum_required(VERSION 3.25)
set(EXTRA_CLIENTS 0)
set(TICK_PERIOD_MS 50)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Deployment.cmake)
list(APPEND DEPLOYMENT_CLIENTS "${ROW}")
deployment_load()
list(JOIN DEPLOYMENT_PDS ", " pds)
message(STATUS "accepted: ${pds}")
