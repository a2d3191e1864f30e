# The APOS layer: semaphores, threads, timers and events.  The units are compiled in
# directly with the recording log sink, so the tests depend on nothing else of the PD.
set(_apos_src ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)
set(_apos_units
    ${_apos_src}/apos_semaphores.cpp
    ${_apos_src}/apos_threads.cpp
    ${_apos_src}/apos_timers.cpp
    ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen/message_queue.cpp
    ${TEST_SUPPORT_DIR}/log_capture_sink.cpp)
set(_apos_includes ${_apos_src} ${CMAKE_SOURCE_DIR}/output/host/cpu/src-gen ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated/pdBravo)

# A program that creates two APOS threads; run with and without real-time rights.
add_executable(apos_rt_probe ${CMAKE_CURRENT_LIST_DIR}/rt_probe.cpp ${_apos_units})
target_include_directories(apos_rt_probe PRIVATE ${_apos_includes} ${TEST_SUPPORT_DIR})
target_link_libraries(apos_rt_probe PRIVATE Threads::Threads rt)
target_compile_options(apos_rt_probe PRIVATE ${PROJECT_WARNINGS})

foreach(t semaphores threads timers rt_fallback)
    add_tool_test(apos_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp ${_apos_units}
                  PROGRAMS apos_rt_probe)
    target_include_directories(apos_${t}_test PRIVATE ${_apos_includes})
    target_link_libraries(apos_${t}_test PRIVATE rt)
    target_compile_definitions(apos_${t}_test PRIVATE RT_PROBE="$<TARGET_FILE:apos_rt_probe>")
endforeach()
