# Each layer of a client PD as a static library of its own, for the unit tests that link a
# layer with fakes of the layers around it: a fake defined in the test wins, since the linker
# takes an object out of a library only for a symbol still missing.  The layers and their
# files come from the layer map, cmake/PdLayers.cmake: <pd>_os, <pd>_core, <pd>_container,
# <pd>_node and <pd>_module hold the layer's sources (the core without main.cpp: a test
# brings its own main), compiled with the include paths and definitions of <pd>_lib (the
# deliverables themselves are built as before), and are built only for the tests that link
# them.  The wire layer is ecoa_shared.  Tests name the layers they link (LAYERS os node ...);
# they are linked as one group, so the order does not matter.
include(${CMAKE_SOURCE_DIR}/cmake/PdLayers.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/PdLayerMap.cmake)

# The map against the tree at configure time: a product file in no layer would be missing
# from its layer's library.
pd_layer_map_faults(${CMAKE_SOURCE_DIR} cmake/PdLayers.cmake _layer_map_faults)
if(_layer_map_faults)
    list(JOIN _layer_map_faults "\n" _layer_map_faults)
    message(FATAL_ERROR "${_layer_map_faults}")
endif()

# pd_test_layers(<pd>): the layer libraries of the deliverable <pd>; the files of the layers
# in the master tree are taken from <pd>'s tree (derived for all but the master).
function(pd_test_layers pd)
    file(RELATIVE_PATH master_tree ${CMAKE_SOURCE_DIR} ${PD_MASTER_DIR})
    foreach(layer IN LISTS PD_LAYERS)
        if(layer STREQUAL "wire")
            continue()
        endif()
        pd_layer_files(${layer} rel_files)
        set(files "")
        foreach(f IN LISTS rel_files)
            if(NOT f MATCHES "\\.cpp$" OR f STREQUAL "${master_tree}/src-gen/main.cpp")
                continue()
            endif()
            set(f ${CMAKE_SOURCE_DIR}/${f})
            if(NOT pd STREQUAL PD_MASTER_NAME AND f MATCHES "^${PD_MASTER_DIR}/")
                pd_derived_path(${pd} ${f} f)
            endif()
            list(APPEND files ${f})
        endforeach()
        set(lib ${pd}_${layer})
        add_library(${lib} STATIC EXCLUDE_FROM_ALL ${files})
        target_include_directories(${lib} PUBLIC
            $<TARGET_PROPERTY:${pd}_lib,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${lib} PUBLIC
            $<TARGET_PROPERTY:${pd}_lib,INTERFACE_COMPILE_DEFINITIONS>)
        target_compile_options(${lib} PRIVATE ${PROJECT_WARNINGS})
        target_link_libraries(${lib} PUBLIC Threads::Threads rt PkgConfig::LIBSYSTEMD)
    endforeach()
endfunction()

foreach(pd IN LISTS DEPLOYMENT_PDS)
    pd_test_layers(${pd})
endforeach()

# _link_layers(<target> <pd> <layers...>): links the named layers of <pd> as one group.
function(_link_layers target pd)
    if(NOT ARGN)
        return()
    endif()
    set(libs "")
    foreach(layer IN LISTS ARGN)
        if(layer STREQUAL "wire")
            list(APPEND libs ecoa_shared)
        elseif(TARGET ${pd}_${layer})
            list(APPEND libs ${pd}_${layer})
        else()
            list(JOIN PD_LAYERS " " known)
            message(FATAL_ERROR "${target}: no layer '${layer}' (${known}: cmake/PdLayers.cmake)")
        endif()
    endforeach()
    string(REPLACE ";" "," libs "${libs}")
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
endfunction()
