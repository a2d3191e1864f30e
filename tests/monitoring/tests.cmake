# The deployment watched as an operator would: a real Prometheus scraping it, the health
# command, headless Chromium on the console, hostile HTTP clients.  Each test runs the five
# programs in a network namespace of its own (root; skipped with a line otherwise), so it
# holds no port lock; the launcher (add_netns_test) ends whatever it started with it.  Ports
# come from the deployment table.
deployment_value(pdBravo MONITORING_PORT _mon_port)
deployment_value(pdBravo MONITOR_HTTP_PORT _mon_http)
deployment_value(pdBravo DBSERVER_METRICS_PORT _db_metrics)
deployment_value(pdBravo PF_MANAGER_METRICS_PORT _pfm_metrics)
string(REPLACE ";" "," _mon_pds "${DEPLOYMENT_PDS}")
deployment_client_field(pdBravo TICK_PERIOD_MS _mon_tick)
set(_mon_args --bin ${CMAKE_BINARY_DIR}/bin --monitoring-port ${_mon_port}
    --monitor-http ${_mon_http} --dbserver-metrics ${_db_metrics}
    --pf-manager-metrics ${_pfm_metrics} --pds ${_mon_pds} --tick-ms ${_mon_tick})

set(_mon_extra_prometheus --config ${CMAKE_SOURCE_DIR}/deploy/prometheus.yml)
set(_mon_extra_health "")
set(_mon_extra_console_browser --screenshot ${CMAKE_BINARY_DIR}/tests/monitoring/console.png)
set(_mon_extra_hostile_http "")
if(SANITIZE)
    # The sanitizers shadow every byte and keep freed memory for a while: a bound four
    # times the plain build's.
    set(_mon_extra_hostile_http --rss-growth-max-kib 131072)
endif()
set(_mon_extra_client_figures --script ${CMAKE_SOURCE_DIR}/scripts/run)
set(_mon_extra_alert_delivery --config ${CMAKE_SOURCE_DIR}/deploy/prometheus.yml
    --rules ${CMAKE_SOURCE_DIR}/deploy/prometheus-rules.yml)
foreach(_t prometheus health console_browser hostile_http client_figures alert_delivery)
    add_netns_test(NAME monitoring.${_t}_test
                   COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/${_t}_test.py ${_mon_args}
                           ${_mon_extra_${_t}})
    set_tests_properties(monitoring.${_t}_test PROPERTIES TIMEOUT 240 SKIP_RETURN_CODE 77
                         LABELS monitoring)
endforeach()

# The shipped Prometheus configuration is the one the table generates.
add_test(NAME monitoring.prometheus_config_matches_table
         COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_SOURCE_DIR}/deploy/prometheus.yml
                 ${CMAKE_BINARY_DIR}/generated/deploy/prometheus.yml)
add_test(NAME monitoring.prometheus_rules_match_table
         COMMAND ${CMAKE_COMMAND} -E compare_files ${CMAKE_SOURCE_DIR}/deploy/prometheus-rules.yml
                 ${CMAKE_BINARY_DIR}/generated/deploy/prometheus-rules.yml)

# The shipped alerting rules under promtool's own unit tests, a case per rule and client PD
# (no ports, no root).
add_test(NAME monitoring.alert_rules_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/alert_rules_test.py
                 --rules ${CMAKE_SOURCE_DIR}/deploy/prometheus-rules.yml --pds ${_mon_pds}
                 --tick-ms ${_mon_tick})
set_tests_properties(monitoring.alert_rules_test PROPERTIES TIMEOUT 60 LABELS monitoring)
