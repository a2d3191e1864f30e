# scripts/bench, briefly, on this build's programs: the report comes out with every row.
# Needs the measurement twins and the benchmarks, which sanitized builds do not make.
find_package(benchmark QUIET)
if(benchmark_FOUND AND BENCH_PROGRAMS AND NOT SANITIZE)
    add_tool_test(bench_script_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_script_test.cpp
        PROGRAMS pdAlpha_probes pdBravo_probes dbServer PF_Manager monitor path_baselines
                 bench_eli dbserver_load
        PORTS
        TIMEOUT 240)
endif()
