#!/usr/bin/python3
"""Hostile HTTP clients against the monitor's console while the deployment runs: 1000 idle
connections, a 10 MB header, malformed request lines, a slowloris client, requests for
thousands of byte ranges, a Host of another name, and clients of another address holding
connections idle, slow, unread or flooding.  During each the monitor takes and prints a
steady stream of monitoring datagrams at the rate they are sent (none lost, none late), its
memory stays bounded, and the console serves again afterwards; during the last a scraper on
the deployment's own address has every probe answered."""

import json
import resource
import socket
import threading
import time

import deployment as d

PROBE_RATE = 200           # monitoring datagrams a second during each phase
PHASE_SECONDS = 4
RSS_GROWTH_MAX_KIB = 32 * 1024
SLOWLORIS_SECONDS = 12     # three rounds of the console's 3 s head time, and some


class Probe:
    """Sends numbered "$4_" lines to the monitor from the PDs' host for one phase."""

    def __init__(self, port, tag):
        self.port, self.tag, self.sent = port, tag, 0
        self.thread = threading.Thread(target=self._run)

    def _run(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        start = time.monotonic()
        while time.monotonic() - start < PHASE_SECONDS:
            self.sent += 1
            s.sendto(f"$4_pdProbe~Level1/1 2:probe {self.tag} {self.sent}".encode(),
                     ("127.0.0.1", self.port))
            time.sleep(max(0.0, start + self.sent / PROBE_RATE - time.monotonic()))
        s.close()

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.thread.join()


def printed(dep, tag):
    return dep.log("monitor").count(f"probe {tag} ")


def all_printed(dep, tag, sent):
    """How many of the probe's lines the monitor printed, once all are out or 5 s after the
    last send (they are printed as they come: half a second is plenty on a quiet host)."""
    deadline = time.monotonic() + 5
    while True:
        n = printed(dep, tag)
        if n >= sent or time.monotonic() > deadline:
            return n
        time.sleep(0.1)


def console_serves(port):
    status, body = d.http_get(port, "/", timeout=2)
    return status == 200 and "Deployment console" in body


def idle_connections(port):
    socks = []
    for _ in range(1000):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    time.sleep(PHASE_SECONDS)
    return socks


def big_header(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    sent = 0
    chunk = b"a" * 65536
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: ")
        while sent < 10 * 1024 * 1024:
            s.sendall(chunk)
            sent += len(chunk)
        s.sendall(b"\r\n\r\n")
    except OSError:
        pass  # the server closed the connection: what it should do
    reply = b""
    try:
        reply = s.recv(200)
    except OSError:
        pass
    s.close()
    if reply.startswith(b"HTTP/1.1 200"):
        d.fail("a 10 MB header was answered 200")
    d.say(f"10 MB header: the server stopped it after {sent // 1024} KiB sent, reply {reply[:40]!r}")
    return []


MALFORMED = [
    b"\x00\x01\x02\xff\r\n\r\n",
    b"GET\r\n\r\n",
    b"GET / HTTP/9.9\r\n\r\n",
    b"BREW / HTTP/1.1\r\n\r\n",
    b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n",
    b"POST /health HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n",
    b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n\x00\xff garbage after a good request\r\n\r\n",
]


def malformed(port):
    deadline = time.monotonic() + PHASE_SECONDS
    while time.monotonic() < deadline:
        for request in MALFORMED:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            try:
                s.sendall(request)
                reply = s.recv(100)
            except OSError:
                reply = b""
            s.close()
            if reply.startswith(b"HTTP/1.1 2") and not request.startswith(b"GET /health"):
                d.fail(f"{request[:40]!r} was answered {reply[:20]!r}")
            time.sleep(0.05)
    return []


def ended_by_server(s):
    """True once the server has closed `s` (after whatever it answered)."""
    s.settimeout(0.2)
    try:
        while s.recv(4096):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def slowloris(port):
    """40 clients, each sending a byte of its headers every half second: more than the
    workers and their queue.  Each worker cuts its client off when its head time is over,
    so all are gone within a few rounds of that time."""
    socks = []
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        socks.append(s)
    start = time.monotonic()
    while time.monotonic() - start < SLOWLORIS_SECONDS:
        for s in socks:
            try:
                s.send(b"X")
            except OSError:
                pass
        time.sleep(0.5)
    closed = sum(1 for s in socks if ended_by_server(s))
    if closed < len(socks):
        d.fail(f"only {closed} of {len(socks)} slow clients were cut off after {SLOWLORIS_SECONDS} s")
    d.say(f"slowloris: all {closed} slow clients cut off within {SLOWLORIS_SECONDS} s")
    return socks


def raw_get(port, path, headers="", source="127.0.0.1", read=True):
    """A GET of `path` from `source` (any of 127/8); the socket and, with `read`, the whole
    answer (the server closes after it)."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{headers}"
              "Connection: close\r\n\r\n".encode())
    answer = b""
    while read:
        try:
            chunk = s.recv(1 << 20)
        except OSError:
            break
        if not chunk:
            break
        answer += chunk
    return s, answer


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[-1]


def many_ranges(port):
    """An 8 KB request for 2700 ranges of the console's largest asset, six at once: each
    answer is the asset, no larger."""
    path = "/chart.js"
    _, whole = raw_get(port, path)
    size = len(body_of(whole))
    header = "Range: bytes=0-" + ",0-" * 2700 + "\r\n"
    results = []

    def one():
        results.append(raw_get(port, path, header)[1])

    threads = [threading.Thread(target=one) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    largest = max(len(a) for a in results)
    if any(len(body_of(a)) > size for a in results):
        d.fail(f"a request for 2700 ranges of a {size} B asset was answered with {largest} B")
    d.say(f"ranges: 6 requests for 2700 ranges of {path} ({size} B): largest answer {largest} B")
    return []


def other_host(port):
    """A page of another site whose name was rebound to the console's address."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"GET /api/state HTTP/1.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n")
    answer = s.recv(200)
    s.close()
    if not answer.startswith(b"HTTP/1.1 421"):
        d.fail(f"a request for Host attacker.example was answered {answer[:40]!r}")
    d.say(f"other host: answered {answer.splitlines()[0]!r}")
    return []


def crowd(port, dbserver_metrics):
    """From 127.0.0.2: 4 idle kept-alive connections, 12 slowloris ones, 4 event streams never
    read, 3 threads flooding dbServer's /metrics; from the deployment's address meanwhile,
    7 probes of /metrics, one of /events and /health, each answered."""
    socks = []
    request = f"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    for _ in range(4):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(request)
        s.settimeout(2)
        s.recv(65536)
        socks.append(s)
    for _ in range(12):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\n")
        socks.append(s)
    for _ in range(4):
        s, _ = raw_get(port, "/events", source="127.0.0.2", read=False)
        socks.append(s)
    flooding = threading.Event()

    def flood():
        while not flooding.is_set():
            try:
                raw_get(dbserver_metrics, "/metrics", source="127.0.0.2")[0].close()
            except OSError:
                pass

    flooders = [threading.Thread(target=flood) for _ in range(3)]
    for t in flooders:
        t.start()
    answered = 0
    for _ in range(7):
        status, _ = d.http_get(port, "/metrics", timeout=2)
        answered += status == 200
        time.sleep(0.3)
    s, events = raw_get(port, "/events", read=False)
    s.settimeout(3)
    try:
        events = s.recv(100)
    except OSError:
        events = b""
    s.close()
    _, health = d.health(port)
    flooding.set()
    for t in flooders:
        t.join()
    d.say(f"crowd: {answered} of 7 probes answered, /events {events[:15]!r}, "
          f"health reasons {health.get('reasons') if isinstance(health, dict) else health}")
    if answered != 7:
        d.fail(f"with another address crowding the console, {answered} of 7 probes were answered")
    if not events.startswith(b"HTTP/1.1 200"):
        d.fail(f"with another address holding event streams, /events answered {events[:40]!r}")
    if "refused the monitor's poll" in json.dumps(health) or "not reachable" in json.dumps(health):
        d.fail(f"with another address flooding dbServer, /health said {health}")
    return socks


def main():
    args = d.arguments(__doc__, lambda p: p.add_argument(
        "--rss-growth-max-kib", type=int, default=RSS_GROWTH_MAX_KIB,
        help="how much the monitor's memory may grow during an attack (a sanitizer build "
             "keeps freed memory and shadows every byte, and is given more)"))
    d.private_network()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    dep = d.Deployment(args, silent_after=6)
    try:
        d.wait_for("the console serving", lambda: console_serves(args.monitor_http), 10)
        monitor = dep.pid("monitor")
        with Probe(args.monitoring_port, "baseline") as p:
            pass
        base = all_printed(dep, "baseline", p.sent)
        if base != p.sent:
            d.fail(f"without an attack the monitor printed {base} of {p.sent} lines")
        rss0 = d.rss_kib(monitor)
        d.say(f"baseline: {base} of {p.sent} lines printed, RSS {rss0} KiB")
        for name, attack in [("idle", idle_connections), ("header", big_header),
                             ("malformed", malformed), ("slowloris", slowloris),
                             ("ranges", many_ranges), ("host", other_host),
                             ("crowd", lambda port: crowd(port, args.dbserver_metrics))]:
            with Probe(args.monitoring_port, name) as p:
                socks = attack(args.monitor_http)
            n = all_printed(dep, name, p.sent)
            rss = d.rss_kib(monitor)
            d.say(f"{name}: {n} of {p.sent} lines printed while attacked, RSS {rss} KiB")
            if n != p.sent:
                d.fail(f"during the {name} attack the monitor printed {n} of {p.sent} lines")
            if rss - rss0 > args.rss_growth_max_kib:
                d.fail(f"the monitor's memory grew by {rss - rss0} KiB during the {name} attack")
            for s in socks:
                s.close()
            d.wait_for(f"the console serving again after the {name} attack",
                       lambda: console_serves(args.monitor_http), 10)
        if dep.procs["monitor"].poll() is not None:
            d.fail("the monitor ended")
        d.say("PASS")
    except SystemExit:
        dep.dump_logs()
        raise
    finally:
        dep.stop()


if __name__ == "__main__":
    main()
