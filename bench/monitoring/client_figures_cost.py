#!/usr/bin/python3
"""What the clients' figures cost, side by side in one run under the same load:
- the run's tap (scripts/run's awk program) on a client's output, as shipped (it counts the
  requests too, written with the outcome line that follows) and without the request count,
  fed the same lines at once: CPU per request;
- two monitors with --http, each scraped once a second with a console open on /events, fed
  the same monitoring lines: one reads a counts file per client (rewritten at the request
  rate, as the tap does), the other has no --<client>-counts: CPU per line and per second.
Prints Markdown rows.

Usage: client_figures_cost.py --bin DIR --env FILE --run scripts/run [--seconds N] [--rate N]"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from http_cost import asker, cpu_ns, event_reader, free_port, read_env


def tap_programs(run_script):
    """(as shipped, without the request count) of the tap's awk program in scripts/run."""
    with open(run_script) as f:
        text = f.read()
    m = re.search(r"exec awk [^']*'(.*?)'\n", text, re.S)
    if not m:
        raise SystemExit("client_figures_cost: no tap program in " + run_script)
    now = m.group(1)
    before = re.sub(r"/\^Request: / \{ requests\+\+ \}[^\n]*", "", now)
    if before == now:
        raise SystemExit("client_figures_cost: the tap counts no requests")
    return now, before


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bin", required=True)
    p.add_argument("--env", required=True)
    p.add_argument("--run", required=True, help="scripts/run")
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--rate", type=int, default=1000, help="requests and lines a second")
    args = p.parse_args()
    env = read_env(args.env)
    pds = env["CLIENT_PDS"]
    opt = [pd[2:].lower() for pd in pds]
    work = tempfile.mkdtemp(prefix="client-figures-cost.")
    devnull = open(os.devnull, "w")
    procs = []
    try:
        cpus = sorted(os.sched_getaffinity(0))
        tap_cpu, mon_cpu = str(cpus[-1]), str(cpus[-2] if len(cpus) > 1 else cpus[-1])
        awk = ["awk"]
        version = subprocess.run(["awk", "-W", "version"], capture_output=True, text=True)
        if "mawk" in version.stdout + version.stderr:
            awk += ["-W", "interactive"]
        taps = {}
        for mode, program in zip(("now", "before"), tap_programs(args.run)):
            folder = os.path.join(work, "tap-" + mode)
            os.makedirs(folder)
            taps[mode] = subprocess.Popen(
                ["taskset", "-c", tap_cpu] + awk + ["-v", "label=pdAlpha   | ", "-v",
                                                    "out=" + os.path.join(folder, pds[0]),
                                                    "-v", "dir=" + folder, program],
                stdin=subprocess.PIPE, stdout=devnull, stderr=devnull)
            procs.append(taps[mode])
        counts = {o: os.path.join(work, pd + ".counts") for o, pd in zip(opt, pds)}
        monitors = {}
        for mode in ("off", "on"):
            port, http = free_port(), free_port(socket.SOCK_STREAM)
            cmd = ["taskset", "-c", mon_cpu, args.bin + "/monitor", "--port", str(port),
                   "--http", str(http), "--dbserver-stats", str(free_port(socket.SOCK_STREAM)),
                   "--pf-manager-stats", str(free_port(socket.SOCK_STREAM))]
            if mode == "on":
                for o in opt:
                    cmd += ["--" + o + "-counts", counts[o]]
            monitors[mode] = (subprocess.Popen(cmd, stdout=devnull, stderr=devnull), port, http)
            procs.append(monitors[mode][0])
        time.sleep(1.0)
        stop = threading.Event()
        base = "http://127.0.0.1:"
        helpers = [threading.Thread(target=asker, args=(stop, [
            (base + f"{monitors[m][2]}/metrics", 1.0) for m in monitors]), daemon=True)]
        helpers += [threading.Thread(target=event_reader, args=(stop, base + f"{monitors[m][2]}/events"),
                                     daemon=True) for m in monitors]
        for h in helpers:
            h.start()
        time.sleep(1.0)
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        watched = [taps["now"], taps["before"], monitors["off"][0], monitors["on"][0]]
        before = [cpu_ns(w.pid) for w in watched]
        t0 = time.monotonic()
        n = 0
        while time.monotonic() - t0 < args.seconds:
            n += 1
            lines = b"Request: select * from iTable where A = %d;\nResponse: %d|x\n" % (n, n)
            for mode in (("now", "before") if n % 2 else ("before", "now")):
                taps[mode].stdin.write(lines)
                taps[mode].stdin.flush()
            # The tap's file for the monitor that reads it, rewritten in place as the tap does.
            for o in opt:
                with open(counts[o], "w") as f:
                    f.write(f"{n} 0 0 {n}\n")
            line = b"$4_%s~Level1/1 2:cost line %d" % (pds[0].encode(), n)
            for mode in (("off", "on") if n % 2 else ("on", "off")):
                out.sendto(line, ("127.0.0.1", monitors[mode][1]))
            time.sleep(max(0.0, t0 + n / args.rate - time.monotonic()))
        elapsed = time.monotonic() - t0
        time.sleep(0.5)
        after = [cpu_ns(w.pid) for w in watched]
        stop.set()
        cpu = [(a - b) / 1000.0 for a, b in zip(after, before)]  # µs
        tap_now, tap_before = cpu[0] / n, cpu[1] / n
        mon_off, mon_on = cpu[2] / n, cpu[3] / n
        print("\n## What the clients' figures cost\n")
        print(f"{n} requests (a Request and a Response line each) to two taps and {n} lines to"
              f" two monitors at {args.rate} a second, side by side in this run. The taps share"
              f" CPU {tap_cpu}, the monitors CPU {mon_cpu}; both monitors scraped once a second"
              f" with a console open.\n")
        print("| figure | without | with | with / without |")
        print("|---|---|---|---|")
        print(f"| tap CPU per request (its request count) | {tap_before:.2f} µs |"
              f" {tap_now:.2f} µs | {tap_now / tap_before:.3f} |")
        print(f"| monitor CPU per line (counts files read, late answers counted) | {mon_off:.2f} µs |"
              f" {mon_on:.2f} µs | {mon_on / mon_off:.3f} |")
        print(f"| monitor CPU a second | {cpu[2] / elapsed / 1000:.2f} ms | {cpu[3] / elapsed / 1000:.2f} ms |"
              f" {cpu[3] / max(cpu[2], 1):.3f} |")
    finally:
        for pr in procs:
            if pr.poll() is None:
                pr.kill()
                pr.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
