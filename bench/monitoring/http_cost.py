#!/usr/bin/python3
"""What the HTTP side costs: dbServer's processor time per request and the monitor's per
line, each with metrics and console off and on, side by side in one run (two instances of
each program, on ports of their own, under the same load at the same time, so that the
host's noise falls on both).  The "on" instances are asked as they would be in service:
/metrics once a second (Prometheus), /stats.json twice a second (the monitor's console), and
the monitor's console open on /events.  Prints Markdown rows.

Usage: http_cost.py --bin DIR --env FILE [--seconds N] [--rate N]"""

import argparse
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


_reserved = []  # lock files held for the life of this run


def free_port(kind=socket.SOCK_DGRAM):
    """A loopback port nobody holds, chosen as the tests choose theirs: below the kernel's
    ephemeral range (no other socket is given it on its first send) and reserved by a lock
    on a file of that port under the temporary folder (no test beside this run takes it)."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low = int(f.read().split()[0])
    to = max(low, 11024)
    start = max(1024, to - 10000)
    folder = os.path.join(tempfile.gettempdir(), "pd-test-ports")
    if not os.path.isdir(folder):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o1777)
    span = to - start
    first = (os.getpid() * 7919 + int(time.time())) % span
    for i in range(span):
        port = start + (first + i) % span
        held = os.open(os.path.join(folder, str(port)), os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            os.close(held)
            continue
        _reserved.append(held)
        return port
    raise SystemExit(f"http_cost: no free port below {to} in {folder}")


def cpu_ns(pid):
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                env[k] = v.split()
    return env


def pluck_request(uid, pd_id, seq, counter):
    text = b"select * from iTable where A = %d;" % (seq % 1000 + 1)
    payload = struct.pack(">I", len(text)) + text
    header = struct.pack(">HBBIIII", 0xEC0A, 2, 1, pd_id, uid, len(payload), seq)
    return struct.pack(">BBH", 0x31, pd_id, counter & 0xFFFF) + header + payload


class Drain(threading.Thread):
    """Counts what arrives on a port (answers or nothing) until stopped."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.count = 0
        self.stop = False

    def run(self):
        while not self.stop:
            try:
                self.sock.recv(70000)
                self.count += 1
            except socket.timeout:
                pass


def asker(stop, urls_and_periods):
    """GETs each URL at its period until `stop` is set."""
    due = {u: 0.0 for u, _ in urls_and_periods}
    while not stop.is_set():
        now = time.monotonic()
        for url, period in urls_and_periods:
            if now >= due[url]:
                try:
                    urllib.request.urlopen(url, timeout=2).read()
                except OSError:
                    pass
                due[url] = now + period
        time.sleep(0.02)


def event_reader(stop, url):
    while not stop.is_set():
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                while not stop.is_set() and r.readline():
                    pass
        except OSError:
            time.sleep(0.2)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bin", required=True)
    p.add_argument("--env", required=True, help="the build's generated/common/deployment.env")
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--rate", type=int, default=1000, help="requests and lines a second, each")
    args = p.parse_args()
    env = read_env(args.env)
    pds, ids, uids = env["CLIENT_PDS"], env["CLIENT_PD_IDS"], env["CLIENT_PLUCK_UIDS"]
    opt = [pd[2:].lower() for pd in pds]  # pdAlpha -> alpha
    uid, pd_id = int(uids[0], 16), int(ids[0])
    work = tempfile.mkdtemp(prefix="http-cost.")
    devnull = open(os.devnull, "w")
    procs, drains = [], []
    try:

        # The instances of one program share one CPU: the same clock, caches and neighbours, so
        # that their difference is the HTTP side's and not the host's.
        cpus = sorted(os.sched_getaffinity(0))
        db_cpu, mon_cpu = str(cpus[-1]), str(cpus[-2] if len(cpus) > 1 else cpus[-1])

        def start(cmd):
            cpu = db_cpu if cmd[0].endswith("/dbServer") else mon_cpu
            procs.append(subprocess.Popen(["taskset", "-c", cpu] + cmd, stdout=devnull, stderr=devnull))
            return procs[-1]

        db_file = os.path.join(work, "db.sqlite")
        servers = {}
        for mode in ("off", "on"):
            listen = {o: free_port() for o in opt}
            send = {o: free_port() for o in opt}
            cmd = [args.bin + "/dbServer", "--db", db_file, "--seed-rows", "2000",
                   "--realtime-priority", "0"]
            for o in opt:
                cmd += ["--listen-" + o, str(listen[o]), "--send-" + o, str(send[o])]
            metrics = free_port(socket.SOCK_STREAM)
            if mode == "on":
                cmd += ["--metrics", str(metrics)]
            servers[mode] = (start(cmd), listen[opt[0]], metrics)
            drains += [Drain(send[o]) for o in opt]
            time.sleep(1.0 if mode == "off" else 0.3)  # the first one seeds the file
        answers = {"off": drains[0], "on": drains[len(opt)]}
        monitors = {}
        for mode in ("off", "scraped", "on"):
            port = free_port()
            cmd = [args.bin + "/monitor", "--port", str(port)]
            http = free_port(socket.SOCK_STREAM)
            if mode != "off":
                cmd += ["--http", str(http), "--dbserver-stats", str(servers["on"][2]),
                        "--pf-manager-stats", str(free_port(socket.SOCK_STREAM))]
            monitors[mode] = (start(cmd), port, http)
        for d in drains:
            d.start()
        time.sleep(1.0)
        stop = threading.Event()
        base = f"http://127.0.0.1:"
        helpers = [threading.Thread(target=asker, args=(stop, [
                       (base + f"{servers['on'][2]}/metrics", 1.0),
                       (base + f"{monitors['scraped'][2]}/metrics", 1.0),
                       (base + f"{monitors['on'][2]}/metrics", 1.0)]), daemon=True),
                   threading.Thread(target=event_reader, args=(stop, base + f"{monitors['on'][2]}/events"),
                                    daemon=True)]
        for h in helpers:
            h.start()
        time.sleep(1.0)
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        watched = [servers["off"][0], servers["on"][0], monitors["off"][0], monitors["scraped"][0],
                   monitors["on"][0]]
        before = [cpu_ns(w.pid) for w in watched]
        answered0 = {m: answers[m].count for m in answers}
        start_t = time.monotonic()
        n = 0
        while time.monotonic() - start_t < args.seconds:
            n += 1
            request = pluck_request(uid, pd_id, n, n)
            line = b"$4_%s~Level1/1 2:cost line %d" % (pds[0].encode(), n)
            # Each instance in turn goes first: on a shared CPU the first one woken pays more.
            db_order = ("off", "on") if n % 2 else ("on", "off")
            for mode in db_order:
                out.sendto(request, ("127.0.0.1", servers[mode][1]))
            mon_order = list(monitors)
            for mode in mon_order[n % 3:] + mon_order[:n % 3]:
                out.sendto(line, ("127.0.0.1", monitors[mode][1]))
            time.sleep(max(0.0, start_t + n / args.rate - time.monotonic()))
        time.sleep(0.5)
        after = [cpu_ns(w.pid) for w in watched]
        stop.set()
        got = {m: answers[m].count - answered0[m] for m in answers}
        for pr in procs:
            pr.terminate()
        for pr in procs:
            pr.wait()
        for d in drains:
            d.stop = True
        cpu = [(a - b) / 1000.0 for a, b in zip(after, before)]  # us
        db_off, db_on = cpu[0] / max(got["off"], 1), cpu[1] / max(got["on"], 1)
        mon_off, mon_scraped, mon_on = cpu[2] / n, cpu[3] / n, cpu[4] / n
        print(f"\n## What the HTTP side costs\n")
        print(f"{n} requests and {n} lines to each instance at {args.rate} a second, the instances"
              f" of each program side by side in this run. dbServer \"on\": --metrics, /metrics"
              f" asked once a second and /stats.json twice (by the monitor's console). monitor"
              f" \"scraped\": --http, /metrics asked once a second; \"on\": the console open on"
              f" /events as well, so the monitor asks the other peers' /stats.json. The dbServers"
              f" share CPU {db_cpu}, the monitors CPU {mon_cpu}.\n")
        print("| figure | off | on | on / off |")
        print("|---|---|---|---|")
        print(f"| dbServer CPU per request (answers: {got['off']} off, {got['on']} on) |"
              f" {db_off:.2f} µs | {db_on:.2f} µs | {db_on / db_off:.3f} |")
        print(f"| monitor CPU per line, scraped only | {mon_off:.2f} µs | {mon_scraped:.2f} µs |"
              f" {mon_scraped / mon_off:.3f} |")
        print(f"| monitor CPU per line, console open | {mon_off:.2f} µs | {mon_on:.2f} µs | {mon_on / mon_off:.3f} |")
    finally:
        # Nothing of a run outlives it, even when it fails half-way.
        for pr in procs:
            if pr.poll() is None:
                pr.kill()
                pr.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
