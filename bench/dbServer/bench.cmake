# dbServer's answer time: the query engine alone, and the UDP round trip to the server loop.
add_executable(bench_dbserver ${CMAKE_CURRENT_LIST_DIR}/dbserver_bench.cpp)
target_compile_options(bench_dbserver PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(bench_dbserver PRIVATE dbserver_core benchmark::benchmark Threads::Threads)
