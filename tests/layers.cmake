# Each layer of a client PD as a static library of its own, for the unit tests that link a
# layer with fakes of the layers around it: a fake defined in the test wins, since the linker
# takes an object out of a library only for a symbol still missing.  The libraries compile the
# deliverable's own files with the include paths and definitions of <pd>_lib (the deliverables
# themselves are built as before) and are built only for the tests that link them.
#
#   <pd>_apos       the APOS layer over POSIX: apos_*.cpp, posix_*.cpp
#   <pd>_core       the PD core: controller, manager, VC ids, ELI in and support, timer
#                   events, the PD's logging (the tree's other top-level files)
#   <pd>_component  the component container: the tree's subfolders (Client/, Client2/)
#   <pd>_node       the node services of output/host/cpu/src-gen: logging, message queue,
#                   time and files
#   <pd>_module     the module implementation of 4-ComponentImplementations
#
# src/ is ecoa_shared.  Tests name the layers they link (LAYERS apos node ...); they are
# linked as one group, so the order does not matter.

# pd_test_layers(<pd> <tree-dir> <files...>): the layer libraries of the deliverable <pd>
# whose tree is <tree-dir> and whose files are <files...>.
function(pd_test_layers pd tree)
    set(src ${tree}/src-gen)
    set(apos "")
    set(core "")
    set(component "")
    foreach(f IN LISTS ARGN)
        if(NOT f MATCHES "\\.cpp$" OR f STREQUAL "${src}/main.cpp")
            continue()
        endif()
        file(RELATIVE_PATH rel ${src} ${f})
        if(rel MATCHES "/")
            list(APPEND component ${f})
        elseif(rel MATCHES "^(apos_|posix_)")
            list(APPEND apos ${f})
        else()
            list(APPEND core ${f})
        endif()
    endforeach()
    foreach(layer apos core component node module)
        if(layer STREQUAL "node")
            set(files ${NODE_SOURCES})
        elseif(layer STREQUAL "module")
            set(files ${MODULE_SOURCES})
        else()
            set(files ${${layer}})
        endif()
        set(lib ${pd}_${layer})
        add_library(${lib} STATIC EXCLUDE_FROM_ALL ${files})
        target_include_directories(${lib} PUBLIC
            $<TARGET_PROPERTY:${pd}_lib,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${lib} PUBLIC
            $<TARGET_PROPERTY:${pd}_lib,INTERFACE_COMPILE_DEFINITIONS>)
        target_compile_options(${lib} PRIVATE ${PROJECT_WARNINGS})
        target_link_libraries(${lib} PUBLIC Threads::Threads rt)
    endforeach()
endfunction()

foreach(pd IN LISTS DEPLOYMENT_PDS)
    pd_test_layers(${pd} ${PD_TREE_${pd}} ${PD_FILES_${pd}})
endforeach()

# _link_layers(<target> <pd> <layers...>): links the named layers of <pd> as one group.
function(_link_layers target pd)
    if(NOT ARGN)
        return()
    endif()
    set(libs "")
    foreach(layer IN LISTS ARGN)
        if(NOT TARGET ${pd}_${layer})
            message(FATAL_ERROR "${target}: no layer '${layer}' (apos core component node module)")
        endif()
        list(APPEND libs ${pd}_${layer})
    endforeach()
    string(REPLACE ";" "," libs "${libs}")
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
endfunction()
