# Network faults on the whole deployment, each scenario in a private network namespace of its
# own (root only; skipped with a line otherwise), so they hold no port lock.  Not part of the
# unit-test stages: label "faults", run by the faults stage of scripts/test (ctest -L faults).
set(_fault_programs ${DEPLOYMENT_PDS} dbServer PF_Manager monitor)
set(_fault_dir ${CMAKE_CURRENT_LIST_DIR})

add_library(fault_support STATIC
    ${_fault_dir}/network_namespace.cpp
    ${_fault_dir}/client_lines.cpp ${_fault_dir}/status_sniffer.cpp
    ${_fault_dir}/fault_deployment.cpp)
target_link_libraries(fault_support PUBLIC test_support ecoa_shared Threads::Threads)
target_include_directories(fault_support PUBLIC ${_fault_dir} ${TEST_SUPPORT_DIR}
                           ${CMAKE_BINARY_DIR}/generated/common)
target_compile_options(fault_support PRIVATE ${PROJECT_WARNINGS})
# The placement of scripts/run (scripts/lib/placement.sh), for the scenarios run placed.
target_compile_definitions(fault_support PRIVATE TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The flood generator: a program of its own, so that its sending never competes with the
# scenario's reading of the programs' output.  It is not under test: built without the
# sanitizers' instrumentation, so that it keeps its rate in the sanitizer builds too.
add_executable(fault_flood ${_fault_dir}/fault_flood.cpp ${_fault_dir}/hostile_datagrams.cpp
                           ${CMAKE_SOURCE_DIR}/src/ELI_Message.cpp
                           ${CMAKE_SOURCE_DIR}/src/ELI_Header_View.cpp)
target_include_directories(fault_flood PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated/common)
target_link_libraries(fault_flood PRIVATE Threads::Threads)
target_compile_options(fault_flood PRIVATE ${PROJECT_WARNINGS})
if(SANITIZE)
    target_compile_options(fault_flood PRIVATE -fno-sanitize=all)
endif()

function(add_fault_test name)
    cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES" ${ARGN})
    set(serial "")
    if(T_SERIAL)
        set(serial SERIAL)
    endif()
    add_tool_test(${name} SOURCES ${T_SOURCES}
        LIBS fault_support
        DEFINITIONS FAULT_FLOOD_PROGRAM="$<TARGET_FILE:fault_flood>"
        PROGRAMS fault_flood ${_fault_programs}
        LABELS faults
        NETNS
        TIMEOUT ${T_TIMEOUT}
        ${serial})
endfunction()


# Loss and blackout: each scenario on its own loopback, so they may run side by side.
add_fault_test(fault_loss_blackout_test SOURCES ${_fault_dir}/loss_blackout_test.cpp TIMEOUT 180)
add_fault_test(fault_reorder_test SOURCES ${_fault_dir}/reorder_test.cpp TIMEOUT 120)

# The flood takes the machine's cores: it runs alone.
add_fault_test(fault_flood_test SOURCES ${_fault_dir}/flood_test.cpp SERIAL TIMEOUT 180)
