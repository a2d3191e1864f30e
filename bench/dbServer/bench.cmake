# dbServer's answer time: the query engine alone, and the UDP round trip to the server loop.
add_executable(bench_dbserver ${CMAKE_CURRENT_LIST_DIR}/dbserver_bench.cpp)
target_compile_options(bench_dbserver PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(bench_dbserver PRIVATE dbserver_core benchmark::benchmark Threads::Threads)

# N clients speaking the wire to a running dbServer, for its capacity (run by scripts/bench).
add_executable(dbserver_load ${CMAKE_CURRENT_LIST_DIR}/dbserver_load.cpp)
target_compile_options(dbserver_load PRIVATE ${PROJECT_WARNINGS})
target_link_libraries(dbserver_load PRIVATE dbserver_core)
set_target_properties(dbserver_load PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
