# generated/deploy/prometheus-rules.yml: Prometheus' alerting rules for the deployment, one
# rule per client PD of the table where the threshold follows the client's own row (its Tick
# period), shared rules for the peers.  deploy/prometheus.yml names the file; the shipped
# copy beside it is kept equal to this one by monitoring.prometheus_rules_match_table.
# docs/MONITORING.md ("Alerts") gives each threshold and why.

# Time-outs above this share of a client's requests, over a minute and for a minute, alert.
set(ALERT_TIMEOUT_SHARE 0.05)

function(deployment_generate_alert_rules)
    set(peers "monitor|PF_Manager|dbServer")
    set(y "# Alerting rules of the deployment, generated from cmake/Deployment.cmake and\n")
    string(APPEND y "# cmake/AlertRules.cmake: see docs/MONITORING.md (Alerts) for the thresholds.\n")
    string(APPEND y "groups:\n  - name: ecoa-deployment\n    rules:\n")
    foreach(pd IN LISTS DEPLOYMENT_PDS)
        deployment_client_field(${pd} TICK_PERIOD_MS tick)
        string(APPEND y
            "      - alert: PdSilent\n"
            "        expr: monitor_pd_up{pd=\"${pd}\"} == 0\n"
            "        labels:\n          severity: critical\n          pd: ${pd}\n"
            "        annotations:\n"
            "          summary: ${pd} is silent\n"
            "          description: The monitor has heard no line from ${pd} within its silence limit\n"
            "            (monitor_pd_silent_after_seconds). Check that ${pd} runs and that its host\n"
            "            reaches the monitor's UDP port.\n"
            "      - alert: ClientTimeoutRateHigh\n"
            "        expr: rate(monitor_client_timeouts_total{pd=\"${pd}\"}[1m]) > ${ALERT_TIMEOUT_SHARE} * 1000 / ${tick}\n"
            "        for: 1m\n"
            "        labels:\n          severity: warning\n          pd: ${pd}\n"
            "        annotations:\n"
            "          summary: ${pd}'s requests time out\n"
            "          description: More than ${ALERT_TIMEOUT_SHARE} of ${pd}'s requests (one a Tick of ${tick} ms)\n"
            "            timed out over the last minute. Check dbServer's service times and the\n"
            "            link between ${pd} and dbServer.\n")
    endforeach()
    string(APPEND y
        "      - alert: DbServerErrors\n"
        "        expr: increase(dbserver_answers_total{outcome=~\"error|interrupted\"}[5m]) > 0\n"
        "        labels:\n          severity: warning\n"
        "        annotations:\n"
        "          summary: dbServer answers with errors\n"
        "          description: dbServer sent error answers (an error text, or a query cut by its time\n"
        "            limit) in the last 5 minutes. Read dbServer's output for the error lines.\n"
        "      - alert: PeerDown\n"
        "        expr: up{job=~\"${peers}\"} == 0\n"
        "        for: 30s\n"
        "        labels:\n          severity: critical\n"
        "        annotations:\n"
        "          summary: a peer's /metrics does not answer\n"
        "          description: Prometheus could not scrape this peer for 30 s. Check that it runs\n"
        "            with --metrics (monitor with --http) on the port of deploy/prometheus.yml.\n"
        "      - alert: PeerRestarted\n"
        "        expr: changes(process_start_time_seconds{job=~\"${peers}\"}[15m]) > 0\n"
        "        labels:\n          severity: warning\n"
        "        annotations:\n"
        "          summary: a peer restarted\n"
        "          description: This peer started again within the last 15 minutes. Read its output\n"
        "            or journal for why it ended.\n"
        "      - alert: PdRestarted\n"
        "        expr: increase(monitor_pd_restarts_total[15m]) > 0\n"
        "        labels:\n          severity: warning\n"
        "        annotations:\n"
        "          summary: a client PD restarted\n"
        "          description: This client PD started again within the last 15 minutes (the monitor\n"
        "            saw its module ready once more). Read its output or journal for why it ended.\n"
        "      - alert: DeploymentHealthFailing\n"
        "        expr: min(monitor_pd_up) < 1 or sum(rate(dbserver_answers_total[1m])) == 0\n"
        "        for: 1m\n"
        "        labels:\n          severity: critical\n"
        "        annotations:\n"
        "          summary: the deployment's health check fails\n"
        "          description: A client PD is silent or dbServer answered nothing for a minute, as\n"
        "            monitor --health would say. Run monitor --health for the reasons.\n")
    file(WRITE ${CMAKE_BINARY_DIR}/generated/deploy/prometheus-rules.yml.tmp "${y}")
    configure_file(${CMAKE_BINARY_DIR}/generated/deploy/prometheus-rules.yml.tmp
                   ${CMAKE_BINARY_DIR}/generated/deploy/prometheus-rules.yml COPYONLY)
endfunction()
