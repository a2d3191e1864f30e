# The APOS layer: semaphores, threads, timers and events, against each deliverable's library.
foreach(t semaphores threads timers)
    add_pd_test(apos_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp)
endforeach()

# Thread creation with and without the right to real-time scheduling, seen from outside: a
# small program with the layer linked in, run as root and as an unprivileged user.
add_executable(apos_rt_probe ${CMAKE_CURRENT_LIST_DIR}/rt_probe.cpp)
target_link_libraries(apos_rt_probe PRIVATE pdBravo_os)
target_compile_options(apos_rt_probe PRIVATE ${PROJECT_WARNINGS})

add_tool_test(apos_rt_fallback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_fallback_test.cpp
              INCLUDES ${CMAKE_BINARY_DIR}/generated/pdBravo
              DEFINITIONS RT_PROBE="$<TARGET_FILE:apos_rt_probe>"
              PROGRAMS apos_rt_probe)

# Real-time fallback under a played real-time limit: pthread_create and pthread_setschedparam
# wrapped at link time refuse the case's SCHED_FIFO priorities.
add_pd_test(apos_rt_consistency_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rt_consistency_test.cpp
            LINK_OPTIONS -Wl,--wrap=pthread_create,--wrap=pthread_setschedparam)

# The UDP virtual channels of each deliverable: ports, channels, receive paths, the sender
# check, and a second copy that finds its ports taken.  All of it uses the fixed ports.
foreach(_pd IN LISTS DEPLOYMENT_PDS)
    add_executable(binding_holder_${_pd} ${CMAKE_CURRENT_LIST_DIR}/binding_holder.cpp)
    target_link_libraries(binding_holder_${_pd} PRIVATE ${_pd}_lib)
    target_compile_options(binding_holder_${_pd} PRIVATE ${PROJECT_WARNINGS})
endforeach()

add_pd_test(binding_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/binding_test.cpp
            DEFINITIONS HOLDER_PROGRAM="$<TARGET_FILE:binding_holder_pdBravo>"
            PROGRAMS binding_holder_pdBravo PORTS)
