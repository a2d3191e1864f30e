#!/usr/bin/python3
"""The shipped alerting rules under `promtool test rules`: for each rule a case that must
fire it and series beside it that must not (per client PD where the rule is per client), on
series as the peers' /metrics name them."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import yaml


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def annotations(rules, alert, pd=None):
    for group in rules["groups"]:
        for r in group["rules"]:
            if r.get("alert") == alert and (pd is None or r["labels"].get("pd") == pd):
                return r["annotations"]
    fail(f"no rule {alert} for {pd}")


def cases(rules, pds, tick_ms):
    """promtool's test groups: (input series, interval, alert checks)."""
    out = []
    peer = {"job": "dbServer", "instance": "127.0.0.1:60431"}

    def series(name, labels, values):
        text = ",".join(f'{k}="{v}"' for k, v in labels.items())
        return {"series": f"{name}{{{text}}}", "values": values}

    def expect(at, alert, alerts):
        return {"eval_time": at, "alertname": alert, "exp_alerts": alerts}

    for pd in pds:
        others = [p for p in pds if p != pd]
        silent = {"exp_labels": {"severity": "critical", "pd": pd},
                  "exp_annotations": annotations(rules, "PdSilent", pd)}
        out.append({"interval": "1m",
                    "input_series": [series("monitor_pd_up", {"pd": pd}, "1 1 0 0 0")] +
                    [series("monitor_pd_up", {"pd": p}, "1 1 1 1 1") for p in others],
                    "alert_rule_test": [expect("1m", "PdSilent", []),
                                        expect("3m", "PdSilent", [silent])]})
        # Every 15 s, time-outs at 1.5 times the threshold for `pd`, half of it for the others.
        threshold = 0.05 * 1000 / tick_ms  # a second
        high = {"exp_labels": {"severity": "warning", "pd": pd},
                "exp_annotations": annotations(rules, "ClientTimeoutRateHigh", pd)}
        out.append({"interval": "15s",
                    "input_series": [series("monitor_client_timeouts_total", {"pd": pd},
                                            f"0+{threshold * 15 * 1.5:g}x40")] +
                    [series("monitor_client_timeouts_total", {"pd": p},
                            f"0+{threshold * 15 * 0.5:g}x40") for p in others],
                    "alert_rule_test": [expect("1m", "ClientTimeoutRateHigh", []),
                                        expect("4m", "ClientTimeoutRateHigh", [high])]})
    first = pds[0]
    errors = {"exp_labels": {"severity": "warning", "pd": first, "outcome": "error"},
              "exp_annotations": annotations(rules, "DbServerErrors")}
    down = {"exp_labels": dict(peer, severity="critical"),
            "exp_annotations": annotations(rules, "PeerDown")}
    restarted = {"exp_labels": dict(peer, job="PF_Manager", severity="warning"),
                 "exp_annotations": annotations(rules, "PeerRestarted")}
    pd_restarted = {"exp_labels": {"severity": "warning", "pd": first},
                    "exp_annotations": annotations(rules, "PdRestarted")}
    health = {"exp_labels": {"severity": "critical"},
              "exp_annotations": annotations(rules, "DeploymentHealthFailing")}
    out.append({"interval": "1m", "input_series": [
        series("dbserver_answers_total", {"pd": first, "outcome": "error"}, "0 0 1 1 1 1 1 1"),
        series("dbserver_answers_total", {"pd": first, "outcome": "rows"}, "0+1200x8"),
        series("up", peer, "1 0 0 0 0 0 0 0"),
        series("up", dict(peer, job="monitor"), "1 1 1 1 1 1 1 1"),
        series("process_start_time_seconds", dict(peer, job="PF_Manager"), "100 100 200 200"),
        series("process_start_time_seconds", dict(peer, job="monitor"), "100 100 100 100"),
        series("monitor_pd_restarts_total", {"pd": first}, "0 0 1 1"),
        series("monitor_pd_restarts_total", {"pd": pds[-1]}, "0 0 0 0"),
    ] + [series("monitor_pd_up", {"pd": p}, "1 1 1 0 0 0 0 0" if p == first else "1x8")
         for p in pds],
        "alert_rule_test": [expect("1m", "DbServerErrors", []),
                            expect("3m", "DbServerErrors", [errors]),
                            expect("3m", "PeerDown", [down]),
                            expect("3m", "PeerRestarted", [restarted]),
                            expect("1m", "PdRestarted", []),
                            expect("3m", "PdRestarted", [pd_restarted]),
                            expect("2m", "DeploymentHealthFailing", []),
                            expect("5m", "DeploymentHealthFailing", [health])]})
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--rules", required=True)
    p.add_argument("--pds", required=True)
    p.add_argument("--tick-ms", type=int, required=True)
    args = p.parse_args()
    with open(args.rules) as f:
        rules = yaml.safe_load(f)
    work = tempfile.mkdtemp(prefix="alert-rules.")
    try:
        shutil.copy(args.rules, os.path.join(work, "rules.yml"))
        tests = {"rule_files": ["rules.yml"], "evaluation_interval": "15s",
                 "tests": cases(rules, args.pds.split(","), args.tick_ms)}
        path = os.path.join(work, "tests.yml")
        with open(path, "w") as f:
            yaml.safe_dump(tests, f, sort_keys=False)
        run = subprocess.run(["promtool", "test", "rules", path], capture_output=True,
                             text=True, cwd=work)
        print(run.stdout + run.stderr, flush=True)
        if run.returncode != 0:
            fail("promtool test rules refuses the shipped rules")
        print("PASS")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
