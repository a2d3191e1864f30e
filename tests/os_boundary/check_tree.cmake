# cmake -DROOT=<source tree> -DLAYER_MAP=<map file> -P check_tree.cmake: fails with one line
# per violation of the OS boundary in the tree, and per product file in no layer of the map.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/os_boundary.cmake)
os_boundary_violations(${ROOT} ${LAYER_MAP} violations)
if(violations)
    foreach(v IN LISTS violations)
        message(NOTICE "${v}")
    endforeach()
    list(LENGTH violations count)
    message(FATAL_ERROR "${count} violation(s) of the layer map or the OS boundary")
endif()
message(STATUS "the OS boundary holds")
