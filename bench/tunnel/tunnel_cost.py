#!/usr/bin/python3
"""What the deployment's WireGuard link adds to a request, beside the bare link, in one run:
the namespaces of scripts/lib/split-net.sh once over the veth and once over the tunnel
(--tunnel, wireguard-go where the kernel has no WireGuard module); a client-side socket in
the clients' namespace sends a request-sized datagram to an answering socket in the peers'
namespace at the Tick rate, which answers with an answer-sized one.  Prints a Markdown table:
the round trip (median, 99th percentile, maximum), the margin left of the request time-out
at the 99th percentile, and the processor time the tunnel's programs (wireguard-go) take
per exchange, which is per Tick and client.

Usage (root): tunnel_cost.py --generated DIR [--exchanges N] [--tick-ms MS] [--timeout-ms MS]
DIR is the generated/common folder of a build whose tunnel holds the split addresses (the
split tests' clients build, build/<dir>/split-clients/generated/common)."""

import argparse
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SPLIT_NET = os.path.join(ROOT, "scripts", "lib", "split-net.sh")
PEERS, CLIENTS = "198.18.0.1", "198.18.0.2"
PORT = 59990
REQUEST = 120  # bytes of a Pluck request's datagram, about
ANSWER = 200   # bytes of a short answer's datagram, about


def in_ns(ns):
    """Moves the calling thread into network namespace `ns`."""
    fd = os.open("/run/netns/" + ns, os.O_RDONLY)
    if ctypes.CDLL(None, use_errno=True).setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "setns " + ns)
    os.close(fd)


def cpu_seconds(pids):
    total = 0.0
    for pid in pids:
        try:
            fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


def measure(owner, exchanges, tick_s):
    ready = threading.Event()
    stop = threading.Event()

    def answerer():
        in_ns("pdsplit-%d-peers" % owner)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((PEERS, PORT))
        s.settimeout(0.2)
        ready.set()
        while not stop.is_set():
            try:
                _, src = s.recvfrom(2048)
            except socket.timeout:
                continue
            s.sendto(b"a" * ANSWER, src)
        s.close()

    times = []
    lost = [0]

    def requester():
        in_ns("pdsplit-%d-clients" % owner)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((CLIENTS, 0))
        s.settimeout(1.0)
        for _ in range(20):  # the first, over the tunnel, waits for the handshake
            s.sendto(b"w", (PEERS, PORT))
            try:
                s.recvfrom(2048)
                break
            except socket.timeout:
                pass
        next_at = time.monotonic()
        for _ in range(exchanges):
            next_at += tick_s
            time.sleep(max(0.0, next_at - time.monotonic()))
            t0 = time.perf_counter_ns()
            s.sendto(b"r" * REQUEST, (PEERS, PORT))
            try:
                s.recvfrom(2048)
                times.append((time.perf_counter_ns() - t0) / 1e6)
            except socket.timeout:
                lost[0] += 1
        s.close()

    a = threading.Thread(target=answerer)
    a.start()
    ready.wait(5)
    wg = [int(open(f).read()) for f in pids_files(owner)]
    cpu0 = cpu_seconds(wg)
    r = threading.Thread(target=requester)
    r.start()
    r.join()
    cpu1 = cpu_seconds(wg)
    stop.set()
    a.join()
    return times, lost[0], (cpu1 - cpu0) / max(1, len(times)), wg


def pids_files(owner):
    d = "/run/pdsplit/%d" % owner
    return [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.startswith("wg-") and f.endswith(".pid")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--generated", required=True)
    p.add_argument("--exchanges", type=int, default=2000)
    p.add_argument("--tick-ms", type=float, default=5.0)
    p.add_argument("--timeout-ms", type=float, default=10.0)
    args = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("tunnel_cost: needs root, for network namespaces")
    owner = os.getpid()
    rows = []
    for name, extra in [("bare veth", []), ("WireGuard", ["--tunnel", args.generated])]:
        up = subprocess.run(["bash", SPLIT_NET, "up", str(owner)] + extra, capture_output=True, text=True)
        if up.returncode != 0:
            sys.exit("tunnel_cost: split-net.sh up failed: " + up.stdout + up.stderr)
        how = up.stdout.strip().split("link: ", 1)[-1]
        try:
            times, lost, cpu, wg = measure(owner, args.exchanges, args.tick_ms / 1000)
        finally:
            subprocess.run(["bash", SPLIT_NET, "down", str(owner)])
        times.sort()
        p99 = times[int(len(times) * 0.99) - 1]
        rows.append((name, statistics.median(times), p99, times[-1], args.timeout_ms - p99,
                     cpu * 1e6 if wg else None, lost, how))
    print("| link | round trip median ms | p99 ms | max ms | time-out margin at p99 ms | "
          "tunnel CPU per exchange us | lost |")
    print("|---|---|---|---|---|---|---|")
    for name, med, p99, mx, margin, cpu, lost, _ in rows:
        print("| %s | %.3f | %.3f | %.3f | %.3f | %s | %d |" %
              (name, med, p99, mx, margin, "%.0f" % cpu if cpu is not None else "0 (kernel)", lost))
    base, tun = rows[0], rows[1]
    print()
    print("The tunnel adds %.3f ms to the median round trip and %.3f ms at the 99th percentile "
          "(%d exchanges each, one every %.1f ms); %s." %
          (tun[1] - base[1], tun[2] - base[2], args.exchanges, args.tick_ms, tun[7]))


if __name__ == "__main__":
    main()
