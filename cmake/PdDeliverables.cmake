# The two client deliverables.  The pdBravo tree is the master; the pdAlpha tree is derived
# from it at configure time by renaming pdBravo -> pdAlpha and Client2 -> Client1 in paths,
# identifiers and texts.  Values that differ come from generated/<pd>/deployment.h.

set(PD_MASTER_NAME pdBravo)
set(PD_MASTER_DIR ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo)
set(PD_DERIVED_ROOT ${CMAKE_BINARY_DIR}/derived)

# Rename one text from the pdBravo deliverable to pdAlpha's, in every letter case used.
function(pd_rename_text in out)
    set(t "${in}")
    foreach(pair "pdBravo;pdAlpha" "PDBRAVO;PDALPHA" "pdbravo;pdalpha" "PdBravo;PdAlpha"
                 "Client2;Client1" "CLIENT2;CLIENT1" "client2;client1")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(REPLACE "${from}" "${to}" t "${t}")
    endforeach()
    set(${out} "${t}" PARENT_SCOPE)
endfunction()

# Derive the files FILES (absolute paths below the source tree) for pdAlpha; returns the
# derived paths in OUT_VAR.  Files are rewritten only when their content changes, and every
# master file is a configure dependency, so an edit re-derives on the next build.
function(pd_derive_files out_var)
    set(result "")
    foreach(f IN LISTS ARGN)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
        pd_rename_text("${rel}" rel_out)
        set(dst ${PD_DERIVED_ROOT}/${rel_out})
        file(READ ${f} content)
        pd_rename_text("${content}" content)
        set(tmp ${CMAKE_BINARY_DIR}/derive-tmp/${rel_out})
        file(WRITE ${tmp} "${content}")
        configure_file(${tmp} ${dst} COPYONLY)
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
        list(APPEND result ${dst})
    endforeach()
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE PD_MASTER_FILES CONFIGURE_DEPENDS
     ${PD_MASTER_DIR}/*.cpp ${PD_MASTER_DIR}/*.h)
file(GLOB_RECURSE NODE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen/*.cpp)
file(GLOB_RECURSE MODULE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/4-ComponentImplementations/*.cpp)

# Remove derived files whose master is gone, so a stale copy never builds.
file(GLOB_RECURSE _stale ${PD_DERIVED_ROOT}/output/*)
foreach(f IN LISTS _stale)
    file(RELATIVE_PATH rel ${PD_DERIVED_ROOT} ${f})
    string(REPLACE "pdAlpha" "pdBravo" rel "${rel}")
    string(REPLACE "Client1" "Client2" rel "${rel}")
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${rel})
        file(REMOVE ${f})
    endif()
endforeach()

pd_derive_files(PD_DERIVED_FILES ${PD_MASTER_FILES})

# pd_add_program(<target> <pd> <tree-dir> <probes> <files...>): <target>_lib (everything but
# main) and the program <target>, built with the measurement probes when <probes> is ON.
function(pd_add_program target pd tree probes)
    set(files ${ARGN})
    set(lib_sources "")
    set(main_source "")
    foreach(f IN LISTS files)
        if(f MATCHES "\\.cpp$")
            if(f STREQUAL "${tree}/src-gen/main.cpp")
                set(main_source ${f})
            else()
                list(APPEND lib_sources ${f})
            endif()
        endif()
    endforeach()

    add_library(${target}_lib STATIC ${lib_sources} ${NODE_SOURCES} ${MODULE_SOURCES}
                $<TARGET_OBJECTS:ecoa_shared_objects>)
    target_include_directories(${target}_lib PUBLIC
        ${CMAKE_BINARY_DIR}/generated/${pd}
        ${tree}/src-gen
        ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen
        ${CMAKE_SOURCE_DIR}/4-ComponentImplementations/Client/modClient
        ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target}_lib PUBLIC Threads::Threads rt)
    target_compile_options(${target}_lib PRIVATE ${PROJECT_WARNINGS})
    if(probes)
        target_compile_definitions(${target}_lib PUBLIC APOS_PROBES=1)
    endif()
    if(NOT "${PD_CPU_${pd}}" STREQUAL "")
        target_compile_definitions(${target}_lib PUBLIC APOS_PIN_CPU=${PD_CPU_${pd}})
    endif()

    if(main_source)
        add_executable(${target} ${main_source})
        target_link_libraries(${target} PRIVATE ${target}_lib)
        target_compile_options(${target} PRIVATE ${PROJECT_WARNINGS})
        if(NOT SANITIZE)
            # The program's only shared libraries are the C library and its threads and
            # real-time parts.
            target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
        endif()
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    endif()
endfunction()

# pd_add_deliverable(<pd> <tree-dir> <files...>): the deliverable <pd> (probes as the PROBES
# setting says) and, unless sanitized, its measurement twin <pd>_probes for scripts/bench.
function(pd_add_deliverable pd tree)
    deployment_generate_pd_header(${pd})
    pd_add_program(${pd} ${pd} ${tree} ${PROBES} ${ARGN})
    if(BENCH_PROGRAMS AND NOT SANITIZE)
        pd_add_program(${pd}_probes ${pd} ${tree} ON ${ARGN})
    endif()
endfunction()

pd_add_deliverable(pdBravo ${PD_MASTER_DIR} ${PD_MASTER_FILES})
pd_add_deliverable(pdAlpha ${PD_DERIVED_ROOT}/output/host/cpu/pdAlpha ${PD_DERIVED_FILES})
