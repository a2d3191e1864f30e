# The monitor's per-line work for its console: a line taken into the shared state, and the
# check for a client's late-answer line that it makes on each container line.
add_executable(bench_monitor ${CMAKE_CURRENT_LIST_DIR}/console_bench.cpp)
target_compile_options(bench_monitor PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(bench_monitor PRIVATE monitor_core benchmark::benchmark)
