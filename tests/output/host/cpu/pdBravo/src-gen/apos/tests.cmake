# The APOS layer: semaphores, threads, timers and events, against each deliverable's library.
foreach(t semaphores threads timers)
    add_pd_test(apos_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
endforeach()

# Thread creation with and without the right to real-time scheduling, seen from outside: a
# small program with the layer compiled in, run as root and as an unprivileged user.
set(_apos_src ${CMAKE_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)
add_executable(apos_rt_probe ${CMAKE_CURRENT_LIST_DIR}/rt_probe.cpp
               ${_apos_src}/apos_threads.cpp ${_apos_src}/apos_semaphores.cpp)
target_include_directories(apos_rt_probe PRIVATE ${_apos_src} ${CMAKE_BINARY_DIR}/generated/pdBravo)
target_link_libraries(apos_rt_probe PRIVATE Threads::Threads)
target_compile_options(apos_rt_probe PRIVATE ${PROJECT_WARNINGS})

add_tool_test(apos_rt_fallback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_fallback_test.cpp
              PROGRAMS apos_rt_probe)
target_include_directories(apos_rt_fallback_test PRIVATE ${CMAKE_BINARY_DIR}/generated/pdBravo)
target_compile_definitions(apos_rt_fallback_test PRIVATE RT_PROBE="$<TARGET_FILE:apos_rt_probe>")

# Real-time fallback under a played real-time limit: pthread_create and pthread_setschedparam
# wrapped at link time refuse the case's SCHED_FIFO priorities.
add_pd_test(apos_rt_consistency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_consistency_test.cpp)
foreach(pd pdBravo pdAlpha)
    target_link_options(apos_rt_consistency_test_${pd} PRIVATE
        -Wl,--wrap=pthread_create,--wrap=pthread_setschedparam)
endforeach()
