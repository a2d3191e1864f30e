"""Turns the raw records of one scripts/bench run into report.md and its plots.

Inputs (in --raw): the probe dumps of the clients (A/ at 20 Hz and with dbServer stopped,
B/ back to back), the phase windows, the /proc snapshots, the strace log, and the baselines'
samples.  Every figure is set against a baseline of the same run.
"""

import argparse
import glob
import json
import os
import re
import shutil
import struct
import sys
import tempfile

PROBE_CLOCK_ORIGIN = 0
PROBE_TICKER_WAKE = 1
PROBE_TICKER_RELEASE = 2
PROBE_REQUEST_CALL = 3
PROBE_DATAGRAM_SENT = 4
PROBE_DATAGRAM_RECEIVED = 5
PROBE_ANSWER_RECEIVED = 6
PROBE_REQUEST_RETURN = 7
PROBE_TIMEOUT_EXPIRY = 8
PROBE_TIMEOUT_DELIVERY = 9

SERVICE_DOMAIN = 1
TIMEOUT_NS = 10_000_000
# The clients and the Tick period come from the build's deployment table (--clients,
# --tick-ms); these are set in main.
TICK_NS = 0
CLIENTS = ()
# Below this many samples a percentile is flagged; a p99 wants at least P99_SAMPLES.
FEW_SAMPLES = 1000
P99_SAMPLES = 2000


# --- reading -----------------------------------------------------------------------------

def read_probes(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 16 or data[:8] != b"PDPROBE1":
        raise ValueError(f"{path}: not a probe dump")
    (count,) = struct.unpack_from("<Q", data, 8)
    records = [struct.unpack_from("<qqQ", data, 16 + 24 * i) for i in range(count)]
    records.sort(key=lambda r: r[0])
    return records


def probe_file(directory, pd):
    files = sorted(glob.glob(os.path.join(directory, f"{pd}.*.probes")))
    return read_probes(files[-1]) if files else []


def read_windows(raw):
    windows = {}
    with open(os.path.join(raw, "windows")) as f:
        for line in f:
            label, t = line.split()
            windows[label] = int(t)
    return windows


def read_samples(path):
    if not os.path.exists(path):
        return None, None
    with open(path) as f:
        samples = [int(x) for x in f if x.strip()]
    summary = {}
    if os.path.exists(path + ".summary"):
        words = open(path + ".summary").read().split()
        summary = {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
    return samples, summary


def read_sockperf(path):
    """Round trips (ns) from sockperf's full log: rxTime - txTime of every packet."""
    if not os.path.exists(path):
        return None
    samples = []
    started = False
    for line in open(path):
        if line.startswith("packet,"):
            started = True
            continue
        if started:
            parts = [p.strip() for p in line.split(",")]
            if len(parts) >= 3:
                try:
                    samples.append(int((float(parts[2]) - float(parts[1])) * 1e9))
                except ValueError:
                    pass
    return samples or None


def read_ddsperf(path):
    """ddsperf prints one summary a second: (count, median ns, 99 % ns, max ns) each."""
    if not os.path.exists(path):
        return None
    rows = []
    pattern = re.compile(
        r"50% ([0-9.]+)us 90% [0-9.]+us 99% ([0-9.]+)us max ([0-9.]+)us cnt ([0-9]+)")
    for line in open(path):
        m = pattern.search(line)
        if m:
            rows.append((int(m.group(4)), float(m.group(1)) * 1e3, float(m.group(2)) * 1e3,
                         float(m.group(3)) * 1e3))
    return rows or None


def read_sharing(raw):
    """CPU -> the programs that shared it (scripts/bench's raw/sharing, "CPU name...")."""
    path = os.path.join(raw, "sharing")
    sharing = {}
    if os.path.exists(path):
        for line in open(path):
            parts = line.split()
            if len(parts) >= 2:
                sharing[int(parts[0])] = parts[1:]
    return sharing


def read_idle(raw):
    """CPU -> (µs polled, µs idle) over the last round, from raw/idle's cpuidle totals."""
    path = os.path.join(raw, "idle")
    if not os.path.exists(path):
        return {}
    at = {}
    for line in open(path):
        parts = line.split()  # label, CPU, the state's name (may hold blanks), µs
        if len(parts) >= 4:
            at[(parts[0], int(parts[1]), " ".join(parts[2:-1]))] = int(parts[-1])
    idle = {}
    for (label, cpu, state), start in at.items():
        if label != "start" or ("end", cpu, state) not in at:
            continue
        spent = at[("end", cpu, state)] - start
        polled, total = idle.get(cpu, (0, 0))
        idle[cpu] = (polled + (spent if state == "POLL" else 0), total + spent)
    return idle


def read_snapshots(path):
    snaps = {}
    if not os.path.exists(path):
        return snaps
    for line in open(path):
        words = line.split()
        if len(words) != 5:  # a process that had ended by then
            continue
        label, pid, cpu, ctx, rss = words
        snaps[(label, pid)] = (int(cpu), int(ctx), int(rss))
    return snaps


def read_pids(path):
    pids = {}
    if not os.path.exists(path):
        return pids
    for line in open(path):
        words = line.split()
        if words[0] == "client":
            pids[words[1]] = words[2]
        else:
            pids[words[0]] = words[1]
    return pids


# --- statistics --------------------------------------------------------------------------

def pct(sorted_values, q):
    if not sorted_values:
        return None
    i = min(len(sorted_values) - 1, max(0, int(round(q * (len(sorted_values) - 1)))))
    return sorted_values[i]


def stats(values):
    if not values:
        return None
    v = sorted(values)
    return {"n": len(v), "p50": pct(v, 0.5), "p99": pct(v, 0.99), "max": v[-1], "values": v}


# --- the clients' records ----------------------------------------------------------------

class Requests:
    """The requests of one client found in its records, with the points of each."""

    def __init__(self, records):
        self.origin_offset = 0  # wall - monotonic
        for t, arg, point in records:
            if point == PROBE_CLOCK_ORIGIN:
                self.origin_offset = arg - t
                break
        self.records = records
        self.requests = []
        self.wakes = [(t, arg) for t, arg, p in records if p == PROBE_TICKER_WAKE]
        self.expiries = [t for t, _, p in records if p == PROBE_TIMEOUT_EXPIRY]
        current = None
        last_wake = None
        for t, arg, point in records:
            if point == PROBE_TICKER_WAKE:
                last_wake = t
            elif point == PROBE_REQUEST_CALL:
                current = {"call": t, "wake": last_wake}
            elif current is None:
                continue
            elif point == PROBE_DATAGRAM_SENT and (arg >> 32) == SERVICE_DOMAIN:
                current.setdefault("sent", t)
            elif point == PROBE_DATAGRAM_RECEIVED and (arg >> 32) == SERVICE_DOMAIN:
                if "sent" in current:
                    current.setdefault("datagram_in", t)
            elif point == PROBE_ANSWER_RECEIVED:
                current.setdefault("answer", t)
            elif point == PROBE_TIMEOUT_EXPIRY:
                current.setdefault("expiry", t)
            elif point == PROBE_REQUEST_RETURN:
                current["return"] = t
                current["status"] = arg
                self.requests.append(current)
                current = None

    def within(self, start, end):
        return [r for r in self.requests if start <= r["call"] < end]

    def wakes_within(self, start, end):
        return [(t, due) for t, due in self.wakes if start <= t < end]

    def records_before(self, t):
        return sum(1 for r in self.records if r[0] < t)


def spans(requests, a, b, status=None):
    out = []
    for r in requests:
        if status is not None and r.get("status") != status:
            continue
        if a in r and b in r and r[a] is not None:
            out.append(r[b] - r[a])
    return out


# --- formatting --------------------------------------------------------------------------

def us(ns):
    if ns is None:
        return "n/a"
    v = ns / 1e3
    return f"{v:.0f}" if v >= 100 else f"{v:.1f}"


def ratio(a, b):
    if a is None or b in (None, 0):
        return "n/a"
    return f"{a / b:.2f}"


def met(ok):
    if ok is None:
        return "n/a"
    return "met" if ok else "**not met**"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seconds", type=int, default=0)
    ap.add_argument("--realtime", action="store_true")
    ap.add_argument("--pinned-alpha", type=int, default=None)
    ap.add_argument("--alpha-from", default=None)
    ap.add_argument("--clients", required=True, help="the client PDs, blank-separated")
    ap.add_argument("--tick-ms", type=int, required=True)
    args = ap.parse_args()
    global CLIENTS, TICK_NS
    CLIENTS = tuple(args.clients.split())
    TICK_NS = args.tick_ms * 1_000_000
    raw = args.raw
    # Phase A in rounds: A1/, A2/ ... hold the earlier rounds (their clients and baselines),
    # A/ the last, which goes on into the strace and time-out phases.
    earlier = sorted(int(m.group(1)) for d in os.listdir(raw)
                     if (m := re.fullmatch(r"A([0-9]+)", d)))
    if not earlier:
        write_report(raw, args, args.out, [], True)
        return 0
    scratch = tempfile.mkdtemp(prefix="rounds.", dir=args.out)
    try:
        views = [round_view(raw, k, scratch) for k in earlier] + [raw]
        results = [write_report(v, args, scratch, [], False) for v in views]
        key = "request call p50 ≤ 1.3 × UDP request/response p50"
        ratios = [goal_ratios(goals).get(key) for goals in results]
        known = sorted((r, i) for i, r in enumerate(ratios) if r is not None)
        median = known[(len(known) - 1) // 2][1] if known else len(views) - 1
        lines = rounds_table(results, median, key)
        write_report(views[median], args, args.out, lines, True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


def round_view(raw, k, scratch):
    """A folder that reads like the raw one with round k's phase A in place of the last's."""
    view = os.path.join(scratch, f"round{k}")
    os.mkdir(view)
    round_dir = os.path.join(raw, f"A{k}")
    own = set(os.listdir(round_dir))
    for name in os.listdir(raw):
        if name in ("A", "windows") or name in own or re.fullmatch(r"A[0-9]+", name):
            continue
        os.symlink(os.path.join(raw, name), os.path.join(view, name))
    for name in own:  # the round's baselines sit beside its clients' records
        os.symlink(os.path.join(round_dir, name), os.path.join(view, name))
    os.symlink(round_dir, os.path.join(view, "A"))
    os.symlink(os.path.join(raw, "A"), os.path.join(view, "T"))  # strace, time-outs
    with open(os.path.join(raw, "windows")) as f, open(os.path.join(view, "windows"), "w") as o:
        for line in f:
            tag = line.split()[0] if line.split() else ""
            if tag in ("A_start", "A_end"):
                continue
            o.write(line.replace(f"A{k}_", "A_", 1) if tag.startswith(f"A{k}_") else line)
    return view


def goal_ratios(goals):
    """goal -> figure / limit, where both are known."""
    return {name: a / (k * b) for name, a, b, k in goals
            if a is not None and b is not None and b > 0}


def rounds_table(results, median, key):
    n = len(results)
    ratios = [goal_ratios(goals) for goals in results]
    L = ["## Rounds", "",
         f"Phase A ran in {n} rounds, the clients and the baselines started anew in each; the "
         f"tables above are from round {median + 1}, the median by \"{key}\". Each goal's "
         "figure / limit per round (met at ≤ 1) and its spread (largest − smallest). The "
         "time-outs and the copies are measured once, after the last round: the same in "
         "every column.", "",
         "| goal | " + " | ".join(f"round {i + 1}" for i in range(n)) + " | spread |",
         "|---|" + "---|" * (n + 1)]
    for name, _, _, _ in results[-1]:
        values = [r.get(name) for r in ratios]
        have = [v for v in values if v is not None]
        spread = f"{max(have) - min(have):.2f}" if len(have) >= 2 else "n/a"
        L.append(f"| {name} | " + " | ".join("n/a" if v is None else f"{v:.2f}"
                                              for v in values) + f" | {spread} |")
    L.append("")
    return L


def write_report(raw, args, out, appendix, final):
    """Writes out/report.md (and, when final, the plots) from raw; returns the goals."""
    w = read_windows(raw)

    clients_a = {pd: Requests(probe_file(os.path.join(raw, "A"), pd)) for pd in CLIENTS}
    clients_b = {pd: Requests(probe_file(os.path.join(raw, "B"), pd)) for pd in CLIENTS}
    # The time-outs and strace follow the last round's clients.
    t_dir = os.path.join(raw, "T") if os.path.exists(os.path.join(raw, "T")) else \
        os.path.join(raw, "A")
    clients_t = clients_a if t_dir == os.path.join(raw, "A") else \
        {pd: Requests(probe_file(t_dir, pd)) for pd in CLIENTS}

    def pooled(fn):
        values = []
        for pd in CLIENTS:
            values += fn(pd)
        return values

    a0, a1 = w["A_start"], w["A_end"]
    t0, t1 = w["T_start"], w["T_end"]
    b0, b1 = w["B_start"], w["B_end"]
    req_a = {pd: clients_a[pd].within(a0, a1) for pd in CLIENTS}
    req_t = {pd: clients_t[pd].within(t0, t1) for pd in CLIENTS}
    req_b = {pd: clients_b[pd].within(b0, b1) for pd in CLIENTS}

    call_20 = stats(pooled(lambda pd: spans(req_a[pd], "call", "return", 0)))
    call_b2b = stats(pooled(lambda pd: spans(req_b[pd], "call", "return", 0)))
    wake_to_sent = stats(pooled(lambda pd: spans(req_a[pd], "wake", "sent")))
    call_to_sent = stats(pooled(lambda pd: spans(req_a[pd], "call", "sent")))
    round_trip = stats(pooled(lambda pd: spans(req_a[pd], "sent", "datagram_in", 0)))
    handoff = stats(pooled(lambda pd: spans(req_a[pd], "answer", "return", 0)))
    handoff_b2b = stats(pooled(lambda pd: spans(req_b[pd], "answer", "return", 0)))
    timeout_path = stats(pooled(
        lambda pd: [d - TIMEOUT_NS for d in spans(req_t[pd], "call", "return", 5)]))
    expiry_to_return = stats(pooled(lambda pd: spans(req_t[pd], "expiry", "return", 5)))

    lateness = []
    ticks = {}
    for pd in CLIENTS:
        c = clients_a[pd]
        wakes = c.wakes_within(a0, a1)
        # The due time is on the Ticker's clock: the monotonic one, or the wall clock in
        # builds whose Ticker keeps its schedule on that.
        lateness += [t - due if abs(t - due) < 10**10 else t + c.origin_offset - due
                     for t, due in wakes]
        dues = sorted(due for _, due in wakes)
        gaps = sum(max(0, round((b - a) / TICK_NS) - 1) for a, b in zip(dues, dues[1:]))
        extra = sum(1 for a, b in zip(dues, dues[1:]) if b - a < TICK_NS // 2)
        expected = (a1 - a0) / TICK_NS
        answered = sum(1 for r in req_a[pd] if r.get("status") == 0)
        ticks[pd] = {"expected": expected, "wakes": len(wakes), "requests": len(req_a[pd]),
                     "answered": answered, "missed": gaps, "extra": extra,
                     "unserved": max(0, len(wakes) - len(req_a[pd]))}
    ticker_lateness = stats(lateness)

    udp_20, udp_20_sum = read_samples(os.path.join(raw, "udp_rr_20hz"))
    udp_20_2, _ = read_samples(os.path.join(raw, "udp_rr_20hz_2"))
    if udp_20 is not None and udp_20_2:
        udp_20 = udp_20 + udp_20_2
    udp_b2b, _ = read_samples(os.path.join(raw, "udp_rr_b2b"))
    # The floor: a client's threads and hand-offs alone (path_baselines floor).
    floor_20, floor_sum = read_samples(os.path.join(raw, "floor_20hz"))
    floor_20_s = stats(floor_20)
    floor_t, _ = read_samples(os.path.join(raw, "floor_timeout.timeouts"))
    floor_t_s = stats(floor_t)
    floor_cpu_per_tick = None
    if floor_sum and floor_sum.get("ticks"):
        floor_cpu_per_tick = floor_sum["cpu_ns"] / floor_sum["ticks"]
    timer_50, timer_50_sum = read_samples(os.path.join(raw, "timer_50ms"))
    timer_10, _ = read_samples(os.path.join(raw, "timer_10ms"))
    sem_20, _ = read_samples(os.path.join(raw, "sem_20hz"))
    sem_b2b, _ = read_samples(os.path.join(raw, "sem_b2b"))
    sock_20 = read_sockperf(os.path.join(raw, "sockperf_20hz.csv"))
    sock_b2b = read_sockperf(os.path.join(raw, "sockperf_b2b.csv"))
    dds = read_ddsperf(os.path.join(raw, "ddsperf_20hz.log"))
    udp_20_s, udp_b2b_s = stats(udp_20), stats(udp_b2b)
    timer_50_s, timer_10_s = stats(timer_50), stats(timer_10)
    sem_20_s, sem_b2b_s = stats(sem_20), stats(sem_b2b)
    sock_20_s, sock_b2b_s = stats(sock_20), stats(sock_b2b)
    dds_s = None
    if dds:
        medians = sorted(m for _, m, _, _ in dds)
        p99s = sorted(p for _, _, p, _ in dds)
        dds_s = {"n": sum(c for c, _, _, _ in dds), "p50": pct(medians, 0.5),
                 "p99": pct(p99s, 0.9), "max": max(x for _, _, _, x in dds)}

    # CPU, context switches, memory, from the /proc snapshots of phase A
    snaps = read_snapshots(os.path.join(raw, "A", "snap"))
    pids = read_pids(os.path.join(raw, "A", "pids"))

    def delta(name, field):
        pid = pids.get(name)
        if (("start", pid) not in snaps) or (("end", pid) not in snaps):
            return None
        return snaps[("end", pid)][field] - snaps[("start", pid)][field]

    per_tick = {}
    for pd, key in ((pd, pd) for pd in CLIENTS):
        n = len(req_a[pd])
        cpu, ctx = delta(key, 0), delta(key, 1)
        rss_kb = snaps.get(("end", pids.get(key)), (0, 0, None))[2]
        ring_kb = clients_a[pd].records_before(a1) * 24 / 1024
        per_tick[pd] = {
            "cpu": cpu / n if cpu is not None and n else None,
            "ctx": ctx / n if ctx is not None and n else None,
            "rss_kb": rss_kb, "ring_kb": ring_kb,
            "rss_net_kb": rss_kb - ring_kb if rss_kb is not None else None}
    timer_cpu_per_wake = None
    if timer_50_sum and timer_50:
        timer_cpu_per_wake = timer_50_sum["cpu_ns"] / len(timer_50)
    n_db = sum(len(req_a[pd]) for pd in CLIENTS)
    db_cpu = delta("dbServer", 0)
    db_cpu_per_request = db_cpu / n_db if db_cpu is not None and n_db else None
    echo_cpu = delta("udp_echo", 0)
    # The raw echo server answers two clients at the Tick rate, sockperf's one.
    echoes = (a1 - a0) / 1e9 * 1e9 / TICK_NS
    echo_cpu = echo_cpu / 2 if echo_cpu is not None and udp_20_2 else echo_cpu
    echo_cpu_per = echo_cpu / echoes if echo_cpu and udp_20 else None
    sock_cpu = delta("sockperf_server", 0)
    sock_cpu_per = sock_cpu / echoes if sock_cpu and sock_20 else None

    # System calls of pdBravo under strace
    syscalls = None
    strace_path = os.path.join(t_dir, "strace")
    if os.path.exists(strace_path):
        counts = {}
        times = []
        for line in open(strace_path):
            m = re.match(r"\s*\d+\s+([0-9.]+)\s+(?:<\.\.\. )?([a-z_0-9]+)", line)
            if not m or "resumed>" in line or line.split()[2:3] in (["+++"], ["---"]):
                continue
            times.append(float(m.group(1)))
            counts[m.group(2)] = counts.get(m.group(2), 0) + 1
        if times:
            c = clients_t[CLIENTS[-1]]
            lo = int(min(times) * 1e9) - c.origin_offset
            hi = int(max(times) * 1e9) - c.origin_offset
            n = len(c.within(lo, hi))
            total = sum(counts.values())
            top = sorted(counts.items(), key=lambda kv: -kv[1])[:8]
            syscalls = {"per_tick": total / n if n else None, "ticks": n,
                        "top": [(k, v / n if n else 0) for k, v in top]}

    # fragment + reassemble against memcpy, from bench_eli
    eli = {}
    eli_path = os.path.join(raw, "bench_eli.json")
    if os.path.exists(eli_path):
        try:
            doc = json.load(open(eli_path))
            for b in doc.get("benchmarks", []):
                if b.get("run_type") == "iteration":  # the best of the repetitions
                    scale = {"ns": 1, "us": 1e3, "ms": 1e6}.get(b.get("time_unit", "ns"), 1)
                    t = b["cpu_time"] * scale
                    eli[b["run_name"]] = min(t, eli.get(b["run_name"], t))
        except (ValueError, KeyError):
            pass
    frag_copied = eli.get("BM_FragmentReassemble")
    frag_views = eli.get("BM_FragmentViewsReassemble")
    # The clients send gathered fragments where the build has them.
    frag = frag_views if frag_views is not None else frag_copied
    floors = [eli[k] for k in ("BM_Memcpy64KiB/0", "BM_Memcpy64KiB/64") if k in eli]
    memcpy = min(floors) if floors else None
    memcpy_slow = eli.get("BM_Memcpy64KiB/4")
    path_now = eli.get("BM_AnswerPath65536/0")
    path_off = eli.get("BM_AnswerPath65536/4")

    # --- the report ---------------------------------------------------------------------
    L = []
    L.append("# Request path of the clients, measured")
    L.append("")
    L.append(f"One run of `scripts/bench --seconds {args.seconds}`: 20 Hz for "
             f"{(a1 - a0) / 1e9:.0f} s, time-outs for {(t1 - t0) / 1e9:.0f} s, back to back "
             f"for {(b1 - b0) / 1e9:.0f} s; "
             + ("programs and baselines under SCHED_FIFO." if args.realtime
                else "ordinary scheduling (real-time not permitted)."))
    if args.pinned_alpha is not None:
        L.append(f"{CLIENTS[0]} ran on CPU {args.pinned_alpha} only (every thread), the other "
                 "clients as placed: see the rows per client.")
    if args.alpha_from:
        L.append(f"{CLIENTS[0]} was the build in `{args.alpha_from}`, the other clients this "
                 "build: the rows per client compare the two in one run.")
    cpus_path = os.path.join(raw, "cpus")
    sharing = read_sharing(raw)
    if os.path.exists(cpus_path):
        L.append(f"Placement: each of {', '.join(CLIENTS)}, dbServer and each side of every "
                 f"baseline on a CPU of its own{' where there were enough' if sharing else ''}"
                 f", never a baseline beside a measured program, from CPUs "
                 f"{open(cpus_path).read().strip()} "
                 "(taskset at the start; every thread inherits it); the unpinned column ran "
                 "the same left to the scheduler.")
    else:
        L.append("Placement: none (--no-pin), the scheduler placed every program.")
    if sharing:
        L.append("Shared CPUs (fewer CPUs than programs): " + "; ".join(
            f"CPU {cpu}: {', '.join(names)}" for cpu, names in sorted(sharing.items()))
            + ". Every ratio taken from one of them is marked \"shared CPU\" in the goals.")
    idle = read_idle(raw)
    if idle:
        setting = os.path.join(raw, "cpu_latency")
        L.append("Idle of the placed CPUs in the last round: " + ", ".join(
            f"CPU {cpu} polled {100 * polled / total:.0f} % of {total / 1000:.0f} ms idle"
            if total > 0 else f"CPU {cpu} never idle"
            for cpu, (polled, total) in sorted(idle.items()))
                 + (f" (--cpu-latency {open(setting).read().strip()}: a polling CPU is busy "
                    "for the host)." if os.path.exists(setting)
                    else " (no --cpu-latency: the kernel chose the idle states)."))
    left_out = os.path.join(raw, "sockperf_left_out")
    if os.path.exists(left_out):
        L.append("sockperf was left out: its client spins between sends and would have "
                 "shared a CPU; its rows are empty.")
    L.append(f"Clients {', '.join(CLIENTS)}, Tick period {TICK_NS // 1_000_000} ms (from the "
             "build's deployment table).")
    L.append("Times in µs; the clients pooled; ratios are figure / baseline of this run; n is "
             "the number of samples of each percentile.")
    L.append("")
    L.append("## Latency")
    L.append("")
    L.append("| measure | n | p50 | p99 | max | baseline | base p50 | base p99 | ratio p50 | ratio p99 |")
    L.append("|---|---|---|---|---|---|---|---|---|---|")

    warnings = []

    def row(name, s, base_name, b):
        s = s or {}
        b = b or {}
        for who, x in ((name, s), (base_name, b)):
            n = x.get("n")
            if n is not None and 0 < n < FEW_SAMPLES:
                warnings.append(f"warning: {who}: n = {n} < {FEW_SAMPLES}, its p99 is not to "
                                "be trusted (a longer --seconds gives more)")
            elif n is not None and n < P99_SAMPLES and x.get("p99") is not None:
                warnings.append(f"note: {who}: p99 from n = {n} < {P99_SAMPLES} samples "
                                f"(the phase's length at {1e9 / TICK_NS:.0f} Hz)")
        L.append(f"| {name} | {s.get('n', 0)} | {us(s.get('p50'))} | {us(s.get('p99'))} | "
                 f"{us(s.get('max'))} | {base_name} | {us(b.get('p50'))} | {us(b.get('p99'))} | "
                 f"{ratio(s.get('p50'), b.get('p50'))} | {ratio(s.get('p99'), b.get('p99'))} |")

    row("Pluck request call, 20 Hz", call_20, "UDP request/response, 20 Hz", udp_20_s)
    row("Pluck request call, 20 Hz", call_20, "sockperf ping-pong, 20 Hz",
        sock_20_s if sock_20_s else None)
    row("Pluck request call, 20 Hz", call_20, "DDS ping, 20 Hz (ddsperf)", dds_s)
    row("Pluck request call, 20 Hz", call_20, "floor: a client's threads alone, 20 Hz",
        floor_20_s)
    row("Pluck request call, back to back", call_b2b, "UDP request/response, back to back",
        udp_b2b_s)
    row("Pluck request call, back to back", call_b2b, "sockperf ping-pong, back to back",
        sock_b2b_s)
    row("Ticker wake → request datagram sent", wake_to_sent, "—", None)
    row("request call → request datagram sent", call_to_sent, "—", None)
    row("Ticker lateness", ticker_lateness, "POSIX timer + sigwaitinfo, 50 ms", timer_50_s)
    row("time-out path: request call − 10 ms", timeout_path,
        "POSIX timer + sigwaitinfo, 10 ms one-shot", timer_10_s)
    row("time-out path: request call − 10 ms", timeout_path,
        "floor: a client's threads alone, time-out − 10 ms", floor_t_s)
    row("time-out expiry → request return", expiry_to_return, "—", None)
    row("dbServer round trip seen by the client", round_trip, "UDP request/response, 20 Hz",
        udp_20_s)
    row("answer received → request return", handoff, "semaphore hand-off, 20 Hz", sem_20_s)
    row("answer received → request return, back to back", handoff_b2b,
        "semaphore hand-off, back to back", sem_b2b_s)
    L.append(f"| fragment + reassemble, 65560 B, as sent (gathered) | | {us(frag_views)} | | | "
             f"one memcpy of 64 KiB (floor) | {us(memcpy)} | | {ratio(frag_views, memcpy)} | |")
    L.append(f"| fragment + reassemble, 65560 B, copied fragments | | {us(frag_copied)} | | | "
             f"one memcpy of 64 KiB (floor) | {us(memcpy)} | | {ratio(frag_copied, memcpy)} | |")
    L.append(f"| 65536-character answer's copies in a client, as placed | | {us(path_now)} | | | "
             f"one memcpy of 64 KiB (floor) | {us(memcpy)} | | {ratio(path_now, memcpy)} | |")
    L.append(f"| 65536-character answer's copies, texts 4 bytes further on | | {us(path_off)} | "
             f"| | as placed | {us(path_now)} | | {ratio(path_off, path_now)} | |")
    L.append("")
    L.append(f"The memcpy floor is the best of the copies whose destination is 0 or 64 bytes "
             f"past the source ({us(memcpy)} µs); with the destination 4 bytes past it the same "
             f"copy takes {us(memcpy_slow)} µs.")
    if memcpy and memcpy_slow and memcpy_slow > 2 * memcpy:
        L.append(f"This machine shows the slow case ({ratio(memcpy_slow, memcpy)} × the floor): "
                 "a destination 1 to 63 bytes past its source (modulo 4096) makes memcpy slow, "
                 "which is why the large buffers of the paths keep the same place within a "
                 "cache line.")
    L.append("")
    u_dir = os.path.join(raw, "U")
    if os.path.isdir(u_dir) and "U_start" in w:
        u0, u1 = w["U_start"], w["U_end"]
        clients_u = {pd: Requests(probe_file(u_dir, pd)) for pd in CLIENTS}
        req_u = {pd: clients_u[pd].within(u0, u1) for pd in CLIENTS}
        call_u = stats([x for pd in CLIENTS for x in spans(req_u[pd], "call", "return", 0)])
        wake_u = stats([x for pd in CLIENTS for x in spans(req_u[pd], "wake", "sent")])
        udp_u, _ = read_samples(os.path.join(u_dir, "udp_rr_20hz"))
        udp_u2, _ = read_samples(os.path.join(u_dir, "udp_rr_20hz_2"))
        udp_u_s = stats((udp_u or []) + (udp_u2 or []))
        sock_u_s = stats(read_sockperf(os.path.join(u_dir, "sockperf_20hz.csv")))
        timer_u, timer_u_sum = read_samples(os.path.join(u_dir, "timer_50ms"))
        snaps_u = read_snapshots(os.path.join(u_dir, "snap"))
        pids_u = read_pids(os.path.join(u_dir, "pids"))

        def cpu_per(snaps_x, pids_x, pd, reqs):
            pid = pids_x.get(pd)
            if ("start", pid) not in snaps_x or ("end", pid) not in snaps_x or not reqs:
                return None
            return (snaps_x[("end", pid)][0] - snaps_x[("start", pid)][0]) / len(reqs)

        cpu_u = [cpu_per(snaps_u, pids_u, pd, req_u[pd]) for pd in CLIENTS]
        cpu_u = [c for c in cpu_u if c is not None]
        cpu_a = [per_tick[pd]["cpu"] for pd in CLIENTS if per_tick[pd]["cpu"] is not None]
        timer_u_cpu = timer_u_sum["cpu_ns"] / len(timer_u) if timer_u_sum and timer_u else None
        L.append("## Pinned and unpinned")
        L.append("")
        L.append("| measure | pinned n | pinned p50 | pinned p99 | unpinned n | unpinned p50 | "
                 "unpinned p99 |")
        L.append("|---|---|---|---|---|---|---|")
        for name, x, y in (("Pluck request call", call_20, call_u),
                           ("UDP request/response", udp_20_s, udp_u_s),
                           ("sockperf ping-pong", sock_20_s, sock_u_s),
                           ("Ticker wake → request datagram sent", wake_to_sent, wake_u)):
            x, y = x or {}, y or {}
            L.append(f"| {name} | {x.get('n', 0)} | {us(x.get('p50'))} | {us(x.get('p99'))} | "
                     f"{y.get('n', 0)} | {us(y.get('p50'))} | {us(y.get('p99'))} |")
        L.append(f"| request call p50 / UDP request/response p50 | | "
                 f"{ratio(g(call_20, 'p50'), g(udp_20_s, 'p50'))} | | | "
                 f"{ratio(g(call_u, 'p50'), g(udp_u_s, 'p50'))} | |")
        L.append(f"| CPU per Tick (µs), clients' mean | | "
                 f"{us(sum(cpu_a) / len(cpu_a) if cpu_a else None)} | | | "
                 f"{us(sum(cpu_u) / len(cpu_u) if cpu_u else None)} | |")
        L.append(f"| timer probe, CPU per wake (µs) | | {us(timer_cpu_per_wake)} | | | "
                 f"{us(timer_u_cpu)} | |")
        L.append("")
    L.append("## Cost")
    L.append("")
    L.append(f"| measure | {CLIENTS[0]} | {CLIENTS[-1]} | baseline | baseline figure | "
             f"ratio ({CLIENTS[0]}; {CLIENTS[-1]}) |")
    L.append("|---|---|---|---|---|---|")
    pa, pb = per_tick[CLIENTS[0]], per_tick[CLIENTS[-1]]
    L.append(f"| CPU per Tick (µs) | {us(pa['cpu'])} | {us(pb['cpu'])} | timer probe, CPU per "
             f"wake at 50 ms | {us(timer_cpu_per_wake)} | {ratio(pa['cpu'], timer_cpu_per_wake)}; "
             f"{ratio(pb['cpu'], timer_cpu_per_wake)} |")
    L.append(f"| context switches per Tick | {fmt(pa['ctx'])} | {fmt(pb['ctx'])} | | | |")
    sc = syscalls["per_tick"] if syscalls else None
    L.append(f"| system calls per Tick (strace) | | {fmt(sc)} | | | |")
    L.append(f"| resident memory (KiB, less the probe ring) | {fmt(pa['rss_net_kb'], 0)} | "
             f"{fmt(pb['rss_net_kb'], 0)} | goal | 3072 | |")
    L.append(f"| dbServer CPU per request (µs) | {us(db_cpu_per_request)} | | raw UDP echo server, "
             f"CPU per echo | {us(echo_cpu_per)} | {ratio(db_cpu_per_request, echo_cpu_per)} |")
    L.append(f"| dbServer CPU per request (µs) | {us(db_cpu_per_request)} | | sockperf server, "
             f"CPU per echo | {us(sock_cpu_per)} | {ratio(db_cpu_per_request, sock_cpu_per)} |")
    L.append("")
    sizes = read_sizes(raw, w)
    big = None
    if sizes:
        L.append("## Answer size")
        L.append("")
        L.append("Each size from a database of its own; sockperf ping-pong with the same payload "
                 "(14 bytes at least, 65000 at most) in the same window, on CPUs of its own.")
        L.append("")
        L.append("| characters | n | request call p50 | p99 | CPU per request, clients (µs) | "
                 "dbServer CPU per request (µs) | sockperf bytes | sockperf n | p50 | p99 | "
                 "ratio p50 |")
        L.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for x in sizes:
            c, k = x["call"] or {}, x["sock"] or {}
            L.append(f"| {x['chars']} | {c.get('n', 0)} | {us(c.get('p50'))} | "
                     f"{us(c.get('p99'))} | {us(x['cpu'])} | {us(x['db_cpu'])} | "
                     f"{x['payload']} | {k.get('n', 0)} | {us(k.get('p50'))} | "
                     f"{us(k.get('p99'))} | {ratio(c.get('p50'), k.get('p50'))} |")
            for who, st in ((f"request call, {x['chars']} characters", c),
                            (f"sockperf, {x['payload']} bytes", k)):
                if 0 < st.get("n", 0) < FEW_SAMPLES:
                    warnings.append(f"warning: {who}: n = {st['n']} < {FEW_SAMPLES} (each size "
                                    "runs a 24th of --seconds), its p99 is not to be trusted")
            if x["chars"] == 65536:
                big = (c.get("p50"), k.get("p50"))
        L.append("")
    load = read_load(raw, w, CLIENTS[0])
    capacity = None
    if load:
        L.append("## dbServer under load")
        L.append("")
        L.append(f"The load generator speaks the wire as N clients on the channels of "
                 f"{', '.join(CLIENTS[1:])}; {CLIENTS[0]} runs beside it as ever (its own "
                 f"cost in the last columns). Late: answered after 10 ms or not at all.")
        L.append("")
        L.append(f"| clients | rate each (Hz) | answers/s | late | n | p50 | p99 | dbServer CPU "
                 f"per request (µs) | {CLIENTS[0]} request call n | p50 | {CLIENTS[0]} CPU per "
                 "Tick (µs) |")
        L.append("|---|---|---|---|---|---|---|---|---|---|---|")
        for x in load:
            c = x["client"] or {}
            L.append(f"| {x['clients']} | {x['rate'] or 'unpaced'} | {x['per_s']:.0f} | "
                     f"{x['late']} | {x['answered']} | {us(x['p50'])} | {us(x['p99'])} | "
                     f"{us(x['db_cpu'])} | {c.get('n', 0)} | {us(c.get('p50'))} | "
                     f"{us(x['client_cpu'])} |")
            if x["late"] == 0 and x["p99"] is not None and x["p99"] <= TIMEOUT_NS:
                capacity = max(capacity or 0, x["per_s"])
        L.append("")
        L.append("![dbServer under load](load.png)")
        L.append("")
    L.append("## Per client")
    L.append("")
    L.append(f"| measure | {CLIENTS[0]} | {CLIENTS[-1]} |")
    L.append("|---|---|---|")
    per = {pd: (stats(spans(req_a[pd], "call", "return", 0)),
                stats(spans(req_b[pd], "call", "return", 0)),
                stats(spans(req_t[pd], "call", "return", 5))) for pd in CLIENTS}
    def with_n(s, k, less=0):
        """A percentile of one client with its sample count beside it."""
        return f"{us(minus(g(s, k), less))} (n {g(s, 'n') or 0})"

    L.append(f"| request call p50, 20 Hz | {with_n(per[CLIENTS[0]][0], 'p50')} | "
             f"{with_n(per[CLIENTS[-1]][0], 'p50')} |")
    L.append(f"| request call p99, 20 Hz | {with_n(per[CLIENTS[0]][0], 'p99')} | "
             f"{with_n(per[CLIENTS[-1]][0], 'p99')} |")
    L.append(f"| request call p50, back to back | {with_n(per[CLIENTS[0]][1], 'p50')} | "
             f"{with_n(per[CLIENTS[-1]][1], 'p50')} |")
    L.append(f"| time-out path p50 (call − 10 ms) | "
             f"{with_n(per[CLIENTS[0]][2], 'p50', TIMEOUT_NS)} | "
             f"{with_n(per[CLIENTS[-1]][2], 'p50', TIMEOUT_NS)} |")
    # The stretches of the path, each within one client, for before/after comparisons.
    for name, reqs, a, b, status in (
            ("Ticker wake → request datagram sent p50", req_a, "wake", "sent", None),
            ("request call → request datagram sent p50", req_a, "call", "sent", None),
            ("dbServer round trip p50", req_a, "sent", "datagram_in", 0),
            ("answer received → request return p50", req_a, "answer", "return", 0),
            ("answer received → request return p50, back to back", req_b, "answer", "return",
             0),
            ("time-out expiry → request return p50", req_t, "expiry", "return", 5)):
        cells = [with_n(stats(spans(reqs[pd], a, b, status)), "p50")
                 for pd in (CLIENTS[0], CLIENTS[-1])]
        L.append(f"| {name} | {cells[0]} | {cells[1]} |")
    L.append(f"| CPU per Tick | {us(pa['cpu'])} | {us(pb['cpu'])} |")
    L.append(f"| context switches per Tick | {fmt(pa['ctx'])} | {fmt(pb['ctx'])} |")
    L.append("")
    L.append("## Ticks at 20 Hz")
    L.append("")
    L.append("| client | due in the window | Ticker wakes | requests | answered | missed | extra |")
    L.append("|---|---|---|---|---|---|---|")
    for pd in CLIENTS:
        t = ticks[pd]
        L.append(f"| {pd} | {t['expected']:.0f} | {t['wakes']} | {t['requests']} | "
                 f"{t['answered']} | {t['missed'] + t['unserved']} | {t['extra']} |")
    L.append("")
    if syscalls:
        L.append("System calls of pdBravo per Tick, the most frequent: " + ", ".join(
            f"{k} {v:.1f}" for k, v in syscalls["top"]) + ".")
        L.append("")

    # goals
    def le(a, b, k=1.0):
        if a is None or b is None:
            return None
        return a <= k * b

    # The programs each goal's figure and baseline come from: a goal one of whose programs
    # shared a CPU is marked.
    deployment = ["dbServer"] + list(CLIENTS)
    udp = ["udp_echo", "udp_rr_1", "udp_rr_2"]
    involved = {
        "request call p50 ≤ 1.3 × UDP request/response p50": deployment + udp,
        "request call p50 ≤ DDS ping p50": deployment + ["ddsperf_ping", "ddsperf_pong"],
        "request call p99 ≤ UDP request/response p99": deployment + udp,
        "time-out path p50 ≤ 1.3 × timer probe lateness p50 (10 ms)": list(CLIENTS) + ["timer"],
        "Ticker wake → datagram p50 ≤ 100 µs": list(CLIENTS),
        "Ticker lateness p99 ≤ timer probe p99": list(CLIENTS) + ["timer"],
        "dbServer round trip p50 ≤ 1.3 × UDP request/response p50": deployment + udp,
        "dbServer CPU per request ≤ 1.3 × echo server CPU per echo": deployment + udp,
    }
    involved["request call p50 ≤ 1.15 × floor p50"] = deployment + ["floor", "udp_echo"]
    involved["request call p99 ≤ 1.3 × floor p99"] = deployment + ["floor", "udp_echo"]
    involved["time-out path p50 ≤ 1.15 × floor time-out path p50"] = list(CLIENTS) + ["floor"]
    for pd in CLIENTS:
        involved[f"CPU per Tick ≤ 4 × timer probe CPU per wake ({pd})"] = [pd, "timer"]
        involved[f"CPU per Tick ≤ 1.15 × floor CPU per Tick ({pd})"] = [pd, "floor"]
    shared_names = {n for names in sharing.values() for n in names}

    def shared_mark(goal):
        hit = [n for n in involved.get(goal, []) if n in shared_names]
        return f"; shared CPU: {', '.join(hit)}" if hit else ""

    missed = sum(ticks[pd]["missed"] + ticks[pd]["unserved"] for pd in CLIENTS)
    extra = sum(ticks[pd]["extra"] for pd in CLIENTS)
    goals = [
        ("request call p50 ≤ 1.15 × floor p50", g(call_20, "p50"), g(floor_20_s, "p50"), 1.15),
        ("request call p99 ≤ 1.3 × floor p99", g(call_20, "p99"), g(floor_20_s, "p99"), 1.3),
        ("time-out path p50 ≤ 1.15 × floor time-out path p50", g(timeout_path, "p50"),
         g(floor_t_s, "p50"), 1.15),
    ] + [(f"CPU per Tick ≤ 1.15 × floor CPU per Tick ({pd})", per_tick[pd]["cpu"],
          floor_cpu_per_tick, 1.15) for pd in CLIENTS] + [
        ("request call p50 ≤ 1.3 × UDP request/response p50", g(call_20, "p50"),
         g(udp_20_s, "p50"), 1.3),
        ("request call p50 ≤ DDS ping p50", g(call_20, "p50"), g(dds_s, "p50"), 1.0),
        ("request call p99 ≤ UDP request/response p99", g(call_20, "p99"), g(udp_20_s, "p99"),
         1.0),
        ("time-out path p50 ≤ 1.3 × timer probe lateness p50 (10 ms)", g(timeout_path, "p50"),
         g(timer_10_s, "p50"), 1.3),
        ("Ticker wake → datagram p50 ≤ 100 µs", g(wake_to_sent, "p50"), 100_000, 1.0),
        ("Ticker lateness p99 ≤ timer probe p99", g(ticker_lateness, "p99"),
         g(timer_50_s, "p99"), 1.0),
    ] + [(f"CPU per Tick ≤ 4 × timer probe CPU per wake ({pd})", per_tick[pd]["cpu"],
          timer_cpu_per_wake, 4.0) for pd in CLIENTS] + [
        ("fragment + reassemble ≤ 1.3 × memcpy 64 KiB (floor)", frag, memcpy, 1.3),
        ("dbServer round trip p50 ≤ 1.3 × UDP request/response p50", g(round_trip, "p50"),
         g(udp_20_s, "p50"), 1.3),
        ("dbServer CPU per request ≤ 1.3 × echo server CPU per echo", db_cpu_per_request,
         echo_cpu_per, 1.3),
    ]
    L.append("## Goals")
    L.append("")
    L.append("| goal | figure | limit | outcome |")
    L.append("|---|---|---|---|")
    for name, a, b, k in goals:
        limit = None if b is None else k * b
        L.append(f"| {name} | {us(a)} µs | {us(limit)} µs | {met(le(a, b, k))}"
                 f"{shared_mark(name)} |")
    rss_ok = None
    if pa["rss_net_kb"] is not None and pb["rss_net_kb"] is not None:
        rss_ok = max(pa["rss_net_kb"], pb["rss_net_kb"]) <= 3072
    L.append(f"| resident memory ≤ 3 MB per client | {fmt(pa['rss_net_kb'], 0)}; "
             f"{fmt(pb['rss_net_kb'], 0)} KiB | 3072 KiB | {met(rss_ok)} |")
    L.append(f"| 0 missed or extra Ticks | {missed} missed, {extra} extra | 0 | "
             f"{met(missed == 0 and extra == 0)} |")
    big_call, big_sock = big if big else (None, None)
    L.append(f"| 65536-character answer's request call p50 ≤ 1.5 × sockperf 65000 B p50 | "
             f"{us(big_call)} µs | {us(None if big_sock is None else 1.5 * big_sock)} µs | "
             f"{met(le(big_call, big_sock, 1.5))} |")
    L.append(f"| dbServer sustains ≥ 5000 requests/s with p99 ≤ 10 ms | "
             f"{fmt(capacity, 0)} requests/s | 5000 | "
             f"{met(None if capacity is None else capacity >= 5000)} |")
    L.append("")
    L += appendix
    if warnings:
        L.append("## Sample counts")
        L.append("")
        for line in dict.fromkeys(warnings):
            L.append(f"- {line}")
        L.append("")
    L.append("![request call](request_call.png)")
    L.append("")
    L.append("![Ticker lateness](ticker_lateness.png)")
    L.append("")
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write("\n".join(L))
    if not final:
        return goals
    if load:
        load_plot(out, load)
    plots(out, call_20, call_b2b, udp_20_s, udp_b2b_s, sock_20_s, dds_s, ticker_lateness,
          timer_50_s)
    print("\n".join(L))
    return goals


def g(s, k):
    return s.get(k) if s else None


def minus(a, b):
    return None if a is None else a - b


def fmt(v, digits=1):
    if v is None:
        return "n/a"
    return f"{v:.{digits}f}"


def read_sizes(raw, w):
    """The answer-size steps: the clients' calls, their CPU, dbServer's, sockperf's trips."""
    steps = []
    for chars in (0, 100, 1000, 10000, 65536):
        d = os.path.join(raw, f"Z{chars}")
        if not os.path.isdir(d) or f"Z{chars}_start" not in w:
            continue
        t0, t1 = w[f"Z{chars}_start"], w[f"Z{chars}_end"]
        snaps = read_snapshots(os.path.join(d, "snap"))
        pids = read_pids(os.path.join(d, "pids"))
        reqs = {pd: Requests(probe_file(d, pd)).within(t0, t1) for pd in CLIENTS}
        calls = [x for pd in CLIENTS for x in spans(reqs[pd], "call", "return", 0)]
        n = sum(len(r) for r in reqs.values())

        def cpu(name):
            pid = pids.get(name)
            a, b = snaps.get(("start", pid)), snaps.get(("end", pid))
            return None if a is None or b is None else b[0] - a[0]

        own = [cpu(pd) for pd in CLIENTS]
        own = None if None in own or not n else sum(own) / n
        db = cpu("dbServer")
        steps.append({"chars": chars, "call": stats(calls), "cpu": own,
                      "db_cpu": db / n if db is not None and n else None,
                      "payload": pids.get("payload", "?"),
                      "sock": stats(read_sockperf(os.path.join(raw,
                                                               f"sockperf_size_{chars}.csv")))})
    return steps


def read_load(raw, w, first_client):
    """The steps of the load phase: offered load, answers, round trips, CPU."""
    path = os.path.join(raw, "L", "steps")
    if not os.path.exists(path):
        return []
    snaps = read_snapshots(os.path.join(raw, "L", "snap"))
    pids = read_pids(os.path.join(raw, "L", "pids"))
    client = Requests(probe_file(os.path.join(raw, "L"), first_client))
    steps = []
    for line in open(path):
        words = line.split()
        k = words[0]
        f = dict(zip(words[1::2], words[2::2]))
        t0, t1 = w.get(f"L{k}_start"), w.get(f"L{k}_end")
        seconds = float(f["seconds"])
        answered = int(f["answered"])

        def cpu(name):
            pid = pids.get(name)
            a, b = snaps.get((f"s{k}", pid)), snaps.get((f"e{k}", pid))
            return None if a is None or b is None else b[0] - a[0]

        reqs = client.within(t0, t1) if t0 is not None else []
        db = cpu("dbServer")
        own = cpu(first_client)
        steps.append({
            "clients": int(f["clients"]), "rate": float(f["rate"]),
            "answered": answered, "late": int(f["late"]), "per_s": answered / seconds,
            "p50": int(f["p50_ns"]) if int(f["p50_ns"]) >= 0 else None,
            "p99": int(f["p99_ns"]) if int(f["p99_ns"]) >= 0 else None,
            "db_cpu": db / (answered + len(reqs)) if db is not None and answered else None,
            "client": stats(spans(reqs, "call", "return", 0)),
            "client_cpu": own / len(reqs) if own is not None and reqs else None})
    return steps


def load_plot(out, load):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 7), sharex=True)
    for paced, style, cpu_style in ((True, "o-", "o:"), (False, "s--", "s-.")):
        xs = [x for x in load if (x["rate"] > 0) == paced]
        if not xs:
            continue
        label = "at the Tick rate each" if paced else "unpaced"
        top.plot([x["clients"] for x in xs], [x["per_s"] for x in xs], style,
                 label=f"answers/s, {label}")
        bottom.plot([x["clients"] for x in xs], [(x["p99"] or 0) / 1e3 for x in xs], style,
                    label=f"p99 round trip, {label}")
        bottom.plot([x["clients"] for x in xs], [(x["db_cpu"] or 0) / 1e3 for x in xs],
                    cpu_style, label=f"dbServer CPU per request, {label}")
    top.axhline(5000, color="grey", linestyle="-.", label="goal: 5000 answers/s")
    bottom.axhline(TIMEOUT_NS / 1e3, color="grey", linestyle="-.", label="10 ms")
    for ax in (top, bottom):
        ax.set_xscale("log", base=2)
        ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: f"{x:g}"))
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    top.set_yscale("log")
    top.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: f"{x:g}"))
    top.set_ylabel("answers per second")
    bottom.set_yscale("log")
    readable_log_axis(bottom, "y")
    bottom.set_ylabel("µs")
    bottom.set_xlabel("clients")
    top.set_title("dbServer under N clients")
    fig.tight_layout()
    fig.savefig(os.path.join(out, "load.png"), dpi=100)
    plt.close(fig)


def readable_log_axis(ax, which="x"):
    """Labelled ticks in plain numbers, as many as the span of the data allows: every digit
    of a decade within one or so, 1, 2 and 5 within a few, the decades beyond."""
    import math
    from matplotlib.ticker import LogLocator, FuncFormatter, NullFormatter
    axis = ax.xaxis if which == "x" else ax.yaxis
    lo, hi = ax.get_xlim() if which == "x" else ax.get_ylim()
    span = math.log10(hi / lo) if lo > 0 and hi > lo else 0
    subs = (tuple(float(d) for d in range(1, 10)) if span < 1.5
            else (1.0, 2.0, 5.0) if span < 4 else (1.0,))
    axis.set_major_locator(LogLocator(base=10, subs=subs))
    axis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:g}"))
    axis.set_minor_formatter(NullFormatter())


def plots(out, call_20, call_b2b, udp_20, udp_b2b, sock_20, dds, lateness, timer_50):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def cdf(ax, s, label, style="-"):
        if not s or "values" not in s:
            return
        v = [max(x / 1e3, 0.1) for x in s["values"]]  # the axis is logarithmic
        n = len(v)
        ax.plot(v, [(i + 1) / n for i in range(n)], style, label=f"{label} (n={n})")

    fig, ax = plt.subplots(figsize=(8, 5))
    cdf(ax, call_20, "Pluck request call, 20 Hz")
    cdf(ax, call_b2b, "Pluck request call, back to back")
    cdf(ax, udp_20, "UDP request/response, 20 Hz", "--")
    cdf(ax, udp_b2b, "UDP request/response, back to back", "--")
    cdf(ax, sock_20, "sockperf ping-pong, 20 Hz", ":")
    if dds and dds.get("p50"):
        ax.axvline(dds["p50"] / 1e3, color="grey", linestyle="-.", label="DDS ping p50, 20 Hz")
    ax.set_xscale("log")
    readable_log_axis(ax)
    ax.set_xlabel("µs")
    ax.set_ylabel("fraction of calls at or below")
    ax.set_title("Request call beside its baselines")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "request_call.png"), dpi=100)
    plt.close(fig)

    fig, ax = plt.subplots(figsize=(8, 5))
    cdf(ax, lateness, "Ticker lateness")
    cdf(ax, timer_50, "POSIX timer + sigwaitinfo, 50 ms", "--")
    ax.set_xscale("log")
    readable_log_axis(ax)
    ax.set_xlabel("µs after the due time")
    ax.set_ylabel("fraction of wakes at or below")
    ax.set_title("Ticker lateness beside the timer probe")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "ticker_lateness.png"), dpi=100)
    plt.close(fig)


if __name__ == "__main__":
    sys.exit(main())
