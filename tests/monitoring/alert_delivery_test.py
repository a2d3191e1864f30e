#!/usr/bin/python3
"""A real Prometheus and a real Alertmanager (Debian's) over a running deployment, with the
shipped deploy/prometheus.yml and the rules beside it (scrape and evaluation every second so
that the test takes seconds): a client killed makes its PdSilent alert reach Alertmanager's
API within the monitor's silence limit and a few evaluations, and the client started again
resolves it there."""

import json
import os
import re
import shutil
import signal
import time

import deployment as d

PROMETHEUS_PORT = 9090
ALERTMANAGER_PORT = 9093  # the shipped configuration's
SILENT_AFTER = 6


def extra(p):
    p.add_argument("--config", required=True, help="the shipped prometheus.yml")
    p.add_argument("--rules", required=True, help="the shipped prometheus-rules.yml")


def silent_alerts():
    """{pd: state} of the PdSilent alerts Alertmanager holds as active."""
    status, body = d.http_get(ALERTMANAGER_PORT, "/api/v2/alerts?active=true&silenced=false")
    if status != 200:
        return None
    return {a["labels"].get("pd"): a["status"]["state"] for a in json.loads(body)
            if a["labels"].get("alertname") == "PdSilent"}


def main():
    args = d.arguments(__doc__, extra)
    d.private_network()
    pds = args.pds.split(",")
    dep = d.Deployment(args, silent_after=SILENT_AFTER)
    prom = am = None
    try:
        with open(args.config) as f:
            config = f.read()
        config, n = re.subn(r"(scrape|evaluation)_interval: \d+s", r"\1_interval: 1s", config)
        if n != 2:
            d.fail("the shipped configuration has no global scrape and evaluation interval")
        with open(os.path.join(dep.work, "prometheus.yml"), "w") as f:
            f.write(config)
        shutil.copy(args.rules, os.path.join(dep.work, "prometheus-rules.yml"))
        with open(os.path.join(dep.work, "alertmanager.yml"), "w") as f:
            f.write("route:\n  receiver: nobody\n  group_wait: 1s\n  group_interval: 1s\n"
                    "receivers:\n  - name: nobody\n")
        am = d.spawn(["prometheus-alertmanager",
                      "--config.file=" + os.path.join(dep.work, "alertmanager.yml"),
                      "--storage.path=" + os.path.join(dep.work, "am"),
                      "--web.listen-address=127.0.0.1:%d" % ALERTMANAGER_PORT,
                      "--cluster.listen-address="], os.path.join(dep.work, "alertmanager.log"))
        prom = d.spawn(["prometheus", "--config.file=" + os.path.join(dep.work, "prometheus.yml"),
                        "--storage.tsdb.path=" + os.path.join(dep.work, "tsdb"),
                        "--web.listen-address=127.0.0.1:%d" % PROMETHEUS_PORT],
                       os.path.join(dep.work, "prometheus.log"))
        d.wait_for("Alertmanager ready",
                   lambda: d.http_get(ALERTMANAGER_PORT, "/-/ready")[0] == 200, 60)
        d.wait_for("Prometheus ready", lambda: d.http_get(PROMETHEUS_PORT, "/-/ready")[0] == 200, 60)

        def rules_loaded():
            status, body = d.http_get(PROMETHEUS_PORT, "/api/v1/rules")
            return status == 200 and any(r.get("name") == "PdSilent" for g in
                                         json.loads(body)["data"]["groups"] for r in g["rules"])
        d.wait_for("the shipped rules loaded", rules_loaded, 30)

        def every_pd_up():
            status, body = d.http_get(PROMETHEUS_PORT, "/api/v1/query?query=monitor_pd_up")
            if status != 200:
                return False
            result = json.loads(body)["data"]["result"]
            return len(result) == len(pds) and all(r["value"][1] == "1" for r in result)
        d.wait_for("every PD up in Prometheus", every_pd_up, 30)
        if silent_alerts():
            d.fail(f"PdSilent alerts while every PD runs: {silent_alerts()}")

        killed = pds[-1]
        dep.stop_program(killed, signal.SIGKILL)
        t0 = time.monotonic()
        # The monitor's silence limit, then a scrape, an evaluation and the send: a few
        # seconds; the bound leaves room for a loaded host.
        d.wait_for(f"PdSilent for {killed} at Alertmanager",
                   lambda: (silent_alerts() or {}).get(killed) == "active", SILENT_AFTER + 30, 0.2)
        fired = time.monotonic() - t0
        d.say(f"PdSilent for {killed} at Alertmanager {fired:.1f} s after the kill "
              f"(silence limit {SILENT_AFTER} s)")
        others = silent_alerts()
        if set(others) != {killed}:
            d.fail(f"PdSilent for others than {killed}: {others}")

        dep._start(killed, [args.bin + "/" + killed])
        t1 = time.monotonic()
        d.wait_for(f"PdSilent for {killed} resolved at Alertmanager",
                   lambda: silent_alerts() == {}, 30, 0.2)
        d.say(f"resolved at Alertmanager {time.monotonic() - t1:.1f} s after the restart")
        d.say("PASS")
    except SystemExit:
        dep.dump_logs()
        for name in ("prometheus", "alertmanager"):
            path = os.path.join(dep.work, name + ".log")
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    d.say(f"--- {name} ---\n" + "\n".join(f.read().splitlines()[-15:]))
        raise
    finally:
        for p in (prom, am):
            if p is not None:
                p.terminate()
                p.wait(timeout=10)
        dep.stop()


if __name__ == "__main__":
    main()
