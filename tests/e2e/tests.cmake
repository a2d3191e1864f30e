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

# The five programs as systemd starts them (NOTIFY_SOCKET, WATCHDOG_USEC): ready, then alive
# only while their work goes on.
add_tool_test(e2e_service_notify_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_notify_test.cpp
    LIBS peer_common
    PROGRAMS ${_e2e_programs}
    PORTS
    TIMEOUT 120)

# The operator scripts' usage faults: each says what to give, without building or installing.
function(_script_usage_case name expect)
    add_test(NAME e2e.ScriptUsage.${name} COMMAND ${ARGN})
    set_tests_properties(e2e.ScriptUsage.${name} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${expect}" TIMEOUT 30)
endfunction()
_script_usage_case(TestHelpListsTheConfigurations
    "Usage: scripts/test .*\n  plain .*\n  asan .*\n  tsan .*\n  faults .*\n  fuzz "
    ${CMAKE_SOURCE_DIR}/scripts/test --help)
_script_usage_case(TestListsTheConfigurationsForAnUnknownOne
    "unknown configuration 'bogus': choose from plain asan tsan faults fuzz"
    ${CMAKE_SOURCE_DIR}/scripts/test plain bogus)
_script_usage_case(SoakWithoutArgumentsNamesMinutes "--minutes N is required"
    ${CMAKE_SOURCE_DIR}/scripts/soak)
_script_usage_case(SoakNamesTheOptionOfABadNumber "--interval needs a whole number"
    ${CMAKE_SOURCE_DIR}/scripts/soak --minutes 1 --interval 0)
