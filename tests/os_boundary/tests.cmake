# The OS boundary: every product file in one layer of the map (cmake/PdLayers.cmake), and
# POSIX and system headers and POSIX calls only in the OS layer's files, checked over the
# source tree; and the check itself against small trees with one fault each.
set(_osb_dir ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME os_boundary.SourceTreeKeepsPosixInTheOsLayer
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
                 -DLAYER_MAP=${CMAKE_SOURCE_DIR}/cmake/PdLayers.cmake -P ${_osb_dir}/check_tree.cmake)
add_test(NAME os_boundary.CheckFindsEachKindOfViolation
         COMMAND ${CMAKE_COMMAND} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/os_boundary_cases
                 -P ${_osb_dir}/check_cases.cmake)
set_tests_properties(os_boundary.SourceTreeKeepsPosixInTheOsLayer
                     os_boundary.CheckFindsEachKindOfViolation PROPERTIES TIMEOUT 60)
