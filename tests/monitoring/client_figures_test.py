#!/usr/bin/python3
"""The clients' own figures, as an operator gets them from scripts/run: the run's taps count
each client's output and the monitor serves the counts on /metrics (monitor_client_*) and in
the console's events; dbServer held (SIGSTOP) makes every client's time-outs grow there
within a few seconds, and its answers after the hold are counted as late.  Every peer's
/metrics carries its build and process figures and passes `promtool check metrics`."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import deployment as d

PEERS = {"monitor": "monitor_http", "PF_Manager": "pf_manager_metrics",
         "dbServer": "dbserver_metrics"}


def extra(p):
    p.add_argument("--script", required=True, help="scripts/run")


def samples(port, name):
    """{pd: value} of family `name` on the /metrics of the peer at `port`."""
    status, body = d.http_get(port, "/metrics")
    if status != 200:
        return {}
    out = {}
    for line in body.splitlines():
        m = re.match(r'^%s\{pd="([^"]+)"\} (\S+)$' % re.escape(name), line)
        if m:
            out[m.group(1)] = float(m.group(2))
    return out


def children_named(root, name):
    """Pids of the descendants of `root` whose executable is `name`."""
    found = []
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    for pid in parents:
        p = pid
        while p in parents and p != root:
            p = parents[p]
        if p == root:
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == name:
                    found.append(pid)
            except OSError:
                pass
    return found


def check_exposition(args):
    for peer, port_arg in PEERS.items():
        port = getattr(args, port_arg)
        status, body = d.http_get(port, "/metrics")
        if status != 200:
            d.fail(f"{peer}'s /metrics: {status} {body}")
        check = subprocess.run(["promtool", "check", "metrics"], input=body,
                               capture_output=True, text=True)
        if check.returncode != 0:
            d.fail(f"promtool refuses {peer}'s /metrics:\n{check.stdout}{check.stderr}")
        prefix = peer.lower()
        for family in (prefix + "_build_info", "process_cpu_seconds_total",
                       "process_resident_memory_bytes", "process_open_fds", "process_max_fds",
                       "process_start_time_seconds"):
            if not re.search(r"^%s(\{[^}]*\})? " % family, body, re.M):
                d.fail(f"{peer}'s /metrics has no {family}:\n{body[-2000:]}")
        d.say(f"{peer}: /metrics passes promtool check metrics, with build and process figures")
    build = re.search(r'^dbserver_build_info\{([^}]*)\} 1$',
                      d.http_get(args.dbserver_metrics, "/metrics")[1], re.M)
    if not build or 'engine="sqlite"' not in build.group(1) or 'commit="' not in build.group(1):
        d.fail(f"dbserver_build_info names no engine and commit: {build and build.group(0)}")


def main():
    args = d.arguments(__doc__, extra)
    d.private_network()
    pds = args.pds.split(",")
    work = os.path.dirname(os.path.abspath(args.bin))
    folder = tempfile.mkdtemp(prefix="client-figures.")
    env = dict(os.environ, RUN_BUILD_DIR=work, RUN_DB=os.path.join(folder, "run.db"))
    log_path = os.path.join(folder, "run.log")
    run = d.spawn([args.script, "--seconds", "120", "--no-pin"], log_path, env)
    stopped = []
    try:
        d.wait_for("every client's requests and answers on the monitor's /metrics", lambda: all(
            samples(args.monitor_http, "monitor_client_answers_total").get(pd, 0) > 0 and
            samples(args.monitor_http, "monitor_client_requests_total").get(pd, 0) > 0
            for pd in pds), 90)
        check_exposition(args)
        status, body = d.http_get(args.monitor_http, "/api/state")
        columns = {f["name"]: f for f in json.loads(body)["clients"]["families"] if f["title"]}
        for name in ("monitor_client_requests_total", "monitor_client_timeouts_total",
                     "monitor_client_late_answers_total", "dbserver_service_seconds",
                     "dbserver_answers_total"):
            if name not in columns:
                d.fail(f"the console's events carry no column {name}: {sorted(columns)}")
        db = children_named(run.pid, "dbServer")
        if len(db) != 1:
            d.fail(f"not one dbServer under the run: {db}")
        before = samples(args.monitor_http, "monitor_client_timeouts_total")
        os.kill(db[0], signal.SIGSTOP)
        stopped.append(db[0])
        held = time.monotonic()
        d.say(f"dbServer (pid {db[0]}) held; time-outs so far: {before}")
        after = d.wait_for("every client's time-outs grown by 5 on /metrics", lambda: (
            lambda now: now if all(now.get(pd, 0) >= before.get(pd, 0) + 5 for pd in pds)
            else False)(samples(args.monitor_http, "monitor_client_timeouts_total")), 10, 0.1)
        d.say("time-outs %s, %.1f s after the hold" % (after, time.monotonic() - held))
        late_before = samples(args.monitor_http, "monitor_client_late_answers_total")
        os.kill(db[0], signal.SIGCONT)
        stopped.clear()
        late = d.wait_for("late answers counted after the hold", lambda: (
            lambda now: now if any(now.get(pd, 0) > late_before.get(pd, 0) for pd in pds)
            else False)(samples(args.monitor_http, "monitor_client_late_answers_total")), 15)
        d.say(f"late answers: {late}")
        d.say("PASS")
    except SystemExit:
        with open(log_path, errors="replace") as f:
            d.say("--- scripts/run (last lines) ---\n" + "\n".join(f.read().splitlines()[-30:]))
        raise
    finally:
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
        run.send_signal(signal.SIGINT)
        try:
            run.wait(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
        with open(log_path, errors="replace") as f:
            reports = [m for m in d.SANITIZER_MARKS if m in f.read()]
        shutil.rmtree(folder, ignore_errors=True)
        if reports:
            d.fail(f"sanitizer reports in the run's output: {reports}")


if __name__ == "__main__":
    main()
