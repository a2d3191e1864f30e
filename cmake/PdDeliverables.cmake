# The client deliverables, one per client row of the deployment table.  The tree of the master
# (PD_MASTER_NAME, pdBravo) is the source; every other client's tree is derived from it at
# configure time by renaming the master's PD name and component instance name to the
# client's (pdBravo -> pdAlpha, Client2 -> Client1) in paths, identifiers and texts.  Values
# that differ come from generated/<pd>/deployment.h.

set(PD_MASTER_DIR ${CMAKE_SOURCE_DIR}/output/host/cpu/${PD_MASTER_NAME})
set(PD_DERIVED_ROOT ${CMAKE_BINARY_DIR}/derived)
set(PD_DERIVED_NAMES ${DEPLOYMENT_PDS})
list(REMOVE_ITEM PD_DERIVED_NAMES ${PD_MASTER_NAME})

# The letter cases in which a name is written: as is, upper, lower, and with a capital first
# letter (pdBravo: pdBravo PDBRAVO pdbravo PdBravo).
function(_pd_name_cases name out)
    string(TOUPPER "${name}" upper)
    string(TOLOWER "${name}" lower)
    string(SUBSTRING "${name}" 0 1 first)
    string(SUBSTRING "${name}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(cases "${name}" "${upper}" "${lower}" "${first}${rest}")
    set(${out} "${cases}" PARENT_SCOPE)
endfunction()

# The rename pairs "from;to" from the client <from_pd> to the client <to_pd>: their PD names
# and component instance names, in every letter case used.
function(pd_rename_pairs from_pd to_pd out)
    set(pairs "")
    foreach(column PD_NAME COMPONENT_INSTANCE_NAME)
        deployment_client_field(${from_pd} ${column} from)
        deployment_client_field(${to_pd} ${column} to)
        _pd_name_cases("${from}" from_cases)
        _pd_name_cases("${to}" to_cases)
        foreach(i RANGE 3)
            list(GET from_cases ${i} f)
            list(GET to_cases ${i} t)
            if(NOT "${f}|${t}" IN_LIST pairs)
                list(APPEND pairs "${f}|${t}")
            endif()
        endforeach()
    endforeach()
    set(${out} "${pairs}" PARENT_SCOPE)
endfunction()

foreach(pd IN LISTS PD_DERIVED_NAMES)
    pd_rename_pairs(${PD_MASTER_NAME} ${pd} PD_RENAME_PAIRS_${pd})
endforeach()

# Rename one text from the master deliverable to <pd>'s, in every letter case used.
function(pd_rename_text pd in out)
    if(NOT pd IN_LIST PD_DERIVED_NAMES)
        message(FATAL_ERROR "pd_rename_text(<pd> <in> <out>): '${pd}' is not a derived client")
    endif()
    set(t "${in}")
    foreach(pair IN LISTS PD_RENAME_PAIRS_${pd})
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(REPLACE "${from}" "${to}" t "${t}")
    endforeach()
    set(${out} "${t}" PARENT_SCOPE)
endfunction()

# pd_derived_path(<pd> <path> <out>): where the copy of <path> (absolute, below the source
# tree) derived for the client <pd> lies: its renamed path below the derived root, or, when
# the path names no deliverable (tests/support/pd), below derived/<pd>/, so that the copies
# of two clients do not meet.
function(pd_derived_path pd path out)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    pd_rename_text(${pd} "${rel}" rel_out)
    if(rel_out STREQUAL rel)
        set(rel_out ${pd}/${rel})
    endif()
    set(${out} ${PD_DERIVED_ROOT}/${rel_out} PARENT_SCOPE)
endfunction()

# Derive the files FILES (absolute paths below the source tree) for the client <pd>; returns
# the derived paths in OUT_VAR.  Files are rewritten only when their content changes, and
# every master file is a configure dependency, so an edit re-derives on the next build.
function(pd_derive_files pd out_var)
    if(NOT pd IN_LIST PD_DERIVED_NAMES)
        message(FATAL_ERROR "pd_derive_files(<pd> <out_var> <files...>): '${pd}' is not a "
                            "derived client (${PD_DERIVED_NAMES})")
    endif()
    set(result "")
    foreach(f IN LISTS ARGN)
        pd_derived_path(${pd} ${f} dst)
        file(RELATIVE_PATH rel_out ${PD_DERIVED_ROOT} ${dst})
        file(READ ${f} content)
        pd_rename_text(${pd} "${content}" content)
        # Renaming keeps every line where it was, so the compiler's messages and the
        # debugger's lines can point at the master file, the one to edit.
        string(REPLACE "\\" "\\\\" line_path "${f}")
        string(REPLACE "\"" "\\\"" line_path "${line_path}")
        set(content "#line 1 \"${line_path}\"\n${content}")
        set(tmp ${CMAKE_BINARY_DIR}/derive-tmp/${rel_out})
        file(WRITE ${tmp} "${content}")
        configure_file(${tmp} ${dst} COPYONLY)
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
        if(dst MATCHES "\\.cpp$")
            # After the #line the compiler takes the file for an included one, and would warn
            # of every type of an anonymous namespace used by a class of it (a test fixture).
            set_source_files_properties(${dst} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
        endif()
        list(APPEND result ${dst})
    endforeach()
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE PD_MASTER_FILES CONFIGURE_DEPENDS
     ${PD_MASTER_DIR}/*.cpp ${PD_MASTER_DIR}/*.h)
file(GLOB_RECURSE NODE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen/*.cpp)
file(GLOB_RECURSE MODULE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/4-ComponentImplementations/*.cpp)

# Remove derived files whose master is gone, and the trees of clients no longer in the
# table, so that a stale copy never builds.
file(GLOB _derived_trees LIST_DIRECTORIES true ${PD_DERIVED_ROOT}/output/host/cpu/*
     ${PD_DERIVED_ROOT}/pd*)
foreach(tree IN LISTS _derived_trees)
    get_filename_component(pd ${tree} NAME)
    if(tree STREQUAL "${PD_DERIVED_ROOT}/${pd}")
        if(NOT pd IN_LIST PD_DERIVED_NAMES)
            file(REMOVE_RECURSE ${tree})
        endif()
        continue()
    endif()
    if(NOT pd IN_LIST PD_DERIVED_NAMES)
        file(REMOVE_RECURSE ${tree})
        continue()
    endif()
    pd_rename_pairs(${pd} ${PD_MASTER_NAME} back)
    file(GLOB_RECURSE files ${tree}/*)
    foreach(f IN LISTS files)
        file(RELATIVE_PATH rel ${PD_DERIVED_ROOT} ${f})
        foreach(pair IN LISTS back)
            string(REPLACE "|" ";" pair "${pair}")
            list(GET pair 0 from)
            list(GET pair 1 to)
            string(REPLACE "${from}" "${to}" rel "${rel}")
        endforeach()
        if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${rel})
            file(REMOVE ${f})
        endif()
    endforeach()
endforeach()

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
    target_link_libraries(${target}_lib PUBLIC Threads::Threads rt PkgConfig::LIBSYSTEMD)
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
            # real-time parts, and libsystemd for readiness and the watchdog under systemd.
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

# PD_TREE_<pd> and PD_FILES_<pd>: the tree and the source files of each client deliverable.
set(PD_TREE_${PD_MASTER_NAME} ${PD_MASTER_DIR})
set(PD_FILES_${PD_MASTER_NAME} ${PD_MASTER_FILES})
foreach(pd IN LISTS PD_DERIVED_NAMES)
    set(PD_TREE_${pd} ${PD_DERIVED_ROOT}/output/host/cpu/${pd})
    pd_derive_files(${pd} PD_FILES_${pd} ${PD_MASTER_FILES})
endforeach()
foreach(pd IN LISTS DEPLOYMENT_PDS)
    pd_add_deliverable(${pd} ${PD_TREE_${pd}} ${PD_FILES_${pd}})
endforeach()
