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
