# dbServer: the safe query engine and the seeding, the handling of ELI messages, and the
# program itself over UDP.
add_tool_test(dbserver_query_engine_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_engine_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/bounded_printf_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/statement_cache_test.cpp
    LIBS dbserver_core)

add_tool_test(dbserver_message_handler_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_handler_test.cpp
    LIBS dbserver_core)

add_tool_test(dbserver_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_process_test.cpp
    LIBS dbserver_core
    PROGRAMS dbServer
    PORTS)

# On ports of its own: no lock needed.
add_tool_test(dbserver_limits_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_limits_test.cpp
    LIBS peer_common
    PROGRAMS dbServer)

# On ports of its own: no lock needed.
add_tool_test(dbserver_start_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_start_test.cpp
    LIBS peer_common
    PROGRAMS dbServer)

# Another process (the sqlite3 shell) writes the database while dbServer serves it.  On
# ports of its own: no lock needed.
add_tool_test(dbserver_writer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_writer_test.cpp
    LIBS dbserver_core
    PROGRAMS dbServer)

add_tool_test(dbserver_server_metrics_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_metrics_test.cpp
    LIBS dbserver_core)

if(DBSERVER_POSTGRESQL)
    # Against a real PostgreSQL server that each test process starts in a folder of its own
    # (Unix socket only: no port, no lock).
    add_tool_test(dbserver_pg_engine_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_engine_test.cpp
        LIBS dbserver_core)

    # On ports of its own and a PostgreSQL server of its own: no lock needed.
    add_tool_test(dbserver_pg_process_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_pg_process_test.cpp
        LIBS dbserver_core
        PROGRAMS dbServer)

    # A primary and a hot standby of its own (streaming replication), both in libpq's multi-host
    # DSN: answers go on from the standby when the primary stops.
    add_tool_test(dbserver_pg_failover_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbserver_pg_failover_test.cpp
        LIBS dbserver_core peer_http
        PROGRAMS dbServer)
endif()

# Every engine of the registry and the test-only toy engine, through one suite; the
# PostgreSQL engine against a server that each test process starts (Unix socket only).
add_tool_test(dbserver_engine_suite_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_suite_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/toy_engine.cpp
    LIBS dbserver_core)
