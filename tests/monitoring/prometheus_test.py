#!/usr/bin/python3
"""A real Prometheus (Debian's) scrapes a running deployment with the shipped
deploy/prometheus.yml, its scrape interval shortened to 1 s so that the test takes seconds;
the test asks Prometheus' own HTTP API: every target up, each client about one request a
Tick (20 a second at 50 ms), both clients up; then one client is killed: its status goes down and the age of its
last monitoring line grows."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.parse

import deployment as d

PROMETHEUS_PORT = 9090


def extra(p):
    p.add_argument("--config", required=True, help="the shipped prometheus.yml")


def query(expr):
    """The instant vector of `expr` as {pd: value}."""
    status, body = d.http_get(PROMETHEUS_PORT, "/api/v1/query?query=" + urllib.parse.quote(expr))
    if status != 200:
        return {}
    result = json.loads(body)["data"]["result"]
    return {r["metric"].get("pd", ""): float(r["value"][1]) for r in result}


def main():
    args = d.arguments(__doc__, extra)
    check = subprocess.run(["promtool", "check", "config", args.config], capture_output=True, text=True)
    if check.returncode != 0:
        d.fail("promtool refuses the shipped configuration:\n" + check.stdout + check.stderr)
    d.private_network()
    pds = args.pds.split(",")
    dep = d.Deployment(args)
    prom = None
    try:
        with open(args.config) as f:
            config = f.read()
        # The shipped interval is Prometheus' usual 15 s; a test cannot wait for that.
        config, n = re.subn(r"scrape_interval: \d+s", "scrape_interval: 1s", config)
        if n != 1:
            d.fail("the shipped configuration has no global scrape_interval")
        test_config = os.path.join(dep.work, "prometheus.yml")
        with open(test_config, "w") as f:
            f.write(config)
        prom = d.spawn(["prometheus", "--config.file=" + test_config,
                        "--storage.tsdb.path=" + os.path.join(dep.work, "tsdb"),
                        "--web.listen-address=127.0.0.1:%d" % PROMETHEUS_PORT],
                       os.path.join(dep.work, "prometheus.log"))
        d.wait_for("Prometheus ready", lambda: d.http_get(PROMETHEUS_PORT, "/-/ready")[0] == 200, 60)

        def targets_up():
            status, body = d.http_get(PROMETHEUS_PORT, "/api/v1/targets")
            if status != 200:
                return False
            active = json.loads(body)["data"]["activeTargets"]
            jobs = {t["labels"]["job"]: t["health"] for t in active}
            return jobs if len(jobs) == 3 and all(h == "up" for h in jobs.values()) else False

        jobs = d.wait_for("every target of the shipped configuration up", targets_up, 30)
        d.say(f"targets up: {sorted(jobs)}")

        per_second = d.ticks_per_second(args)

        def rates_near_tick_rate():
            rates = query("rate(dbserver_requests_total[5s])")
            ok = len(rates) == len(pds) and all(
                0.85 * per_second <= rates.get(pd, 0) <= 1.15 * per_second for pd in pds)
            return rates if ok else False

        d.say("request rates: %s" % d.wait_for(
            f"each client at about {per_second:g} requests a second", rates_near_tick_rate, 30))
        up = d.wait_for("both clients up for PF_Manager",
                        lambda: (lambda v: v if all(v.get(pd) == 1 for pd in pds) else False)(
                            query("pf_manager_pd_up")), 20)
        d.say(f"pf_manager_pd_up: {up}")

        killed = pds[-1]
        dep.stop_program(killed, signal.SIGKILL)
        d.say(f"killed {killed}")
        d.wait_for(f"{killed}'s status down",
                   lambda: query(f'pf_manager_pd_up{{pd="{killed}"}}').get(killed) == 0, 30)
        first = query(f'monitor_pd_last_receipt_age_seconds{{pd="{killed}"}}').get(killed)
        time.sleep(3)
        second = query(f'monitor_pd_last_receipt_age_seconds{{pd="{killed}"}}').get(killed)
        # 3 s apart, each read from a scrape of up to a second before (later on a loaded host).
        if first is None or second is None or second < first + 1.5:
            d.fail(f"{killed}'s last-receipt age did not grow: {first} then {second}")
        d.say(f"{killed}'s last-receipt age: {first:.1f} s, 3 s later {second:.1f} s")
        others = query("pf_manager_pd_up")
        if any(others.get(pd) != 1 for pd in pds[:-1]):
            d.fail(f"the other clients did not stay up: {others}")
        d.say("PASS")
    except SystemExit:
        dep.dump_logs()
        raise
    finally:
        if prom is not None:
            prom.terminate()
            prom.wait(timeout=10)
        dep.stop()


if __name__ == "__main__":
    main()
