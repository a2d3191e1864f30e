# The whole deployment as processes (the five programs on the deployment's ports), and the
# one-command run script.
set(_e2e_programs ${DEPLOYMENT_PDS} dbServer PF_Manager monitor)

add_tool_test(e2e_deployment_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployment_test.cpp
    LIBS peer_common
    PROGRAMS ${_e2e_programs}
    PORTS
    TIMEOUT 180)

# scripts/run on this build's programs (RUN_BUILD_DIR), so that it builds nothing itself.
add_tool_test(e2e_run_script_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_script_test.cpp
    LIBS peer_common
    PROGRAMS ${_e2e_programs}
    PORTS
    TIMEOUT 180)
