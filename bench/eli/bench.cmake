# Fragmentation and reassembly of the largest message of the system, and the copies of the
# largest answer's path in a client (which reads the response block of the master tree).
add_executable(bench_eli ${CMAKE_CURRENT_LIST_DIR}/fragment_reassemble_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/discard_log_sink.cpp)
target_compile_options(bench_eli PRIVATE ${PROJECT_WARNINGS})
target_include_directories(bench_eli PRIVATE ${PROJECT_SOURCE_DIR}/output/host/cpu/pdBravo/src-gen)
target_link_libraries(bench_eli PRIVATE ecoa_shared benchmark::benchmark_main)
