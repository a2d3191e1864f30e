# The floors of the clients' request path (UDP request/response, POSIX timer, semaphore
# hand-off), run by scripts/bench beside the measured programs.
add_executable(path_baselines ${CMAKE_CURRENT_LIST_DIR}/path_baselines.cpp)
target_compile_options(path_baselines PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(path_baselines PRIVATE Threads::Threads rt)
set_target_properties(path_baselines PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
