# Fragmentation and reassembly of the largest message of the system.
add_executable(bench_eli ${CMAKE_CURRENT_LIST_DIR}/fragment_reassemble_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/discard_log_sink.cpp)
target_compile_options(bench_eli PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(bench_eli PRIVATE ecoa_shared benchmark::benchmark_main)
