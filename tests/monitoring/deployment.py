"""The five programs of the deployment for the monitoring tests, in a private network
namespace of the test's own (the test re-runs itself under `unshare --net`), with the HTTP
sides on the deployment table's ports.  Every program is ended when the test ends, and by
the kernel if the test dies first."""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                   "runtime error:")
PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def say(text):
    print(text, flush=True)


def arguments(description, extra=None):
    """The options every monitoring test takes (the build's programs and the table's ports)."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--bin", required=True, help="the build's bin directory")
    p.add_argument("--monitoring-port", type=int, required=True)
    p.add_argument("--monitor-http", type=int, required=True)
    p.add_argument("--dbserver-metrics", type=int, required=True)
    p.add_argument("--pf-manager-metrics", type=int, required=True)
    p.add_argument("--pds", required=True, help="the client PDs, comma separated")
    p.add_argument("--tick-ms", type=int, required=True, help="the clients' Tick period")
    if extra:
        extra(p)
    return p.parse_args()


def ticks_per_second(args):
    """The requests a second each client makes: one a Tick."""
    return 1000.0 / args.tick_ms


def private_network():
    """Runs the rest of the test in a network namespace of its own, loopback up: its fixed
    ports collide with nobody's.  Exits 77 with a line where that cannot be had."""
    if os.environ.get("MONITORING_TEST_NETNS") != "1":
        if os.geteuid() != 0:
            say("SKIP: needs root for a private network namespace (run as root, as CI does)")
            sys.exit(SKIP)
        os.environ["MONITORING_TEST_NETNS"] = "1"
        os.execvp("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def _die_with_parent():
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(command, log_path, env=None):
    """Starts `command` with its output in `log_path`; it is killed if this test dies."""
    log = open(log_path, "w")
    return subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                            preexec_fn=_die_with_parent)


def http_get(port, path, timeout=3.0):
    """(status, body) of GET path on the loopback port; (None, reason) when unreachable."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()
    except (urllib.error.URLError, OSError) as e:
        return None, str(e)


def wait_for(what, predicate, timeout, step=0.2):
    """Polls `predicate` until it returns something true; fails the test with `what`."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(step)
    fail(f"{what} within {timeout} s")


class Deployment:
    def __init__(self, args, silent_after=6, monitor_options=()):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="monitoring-test.")
        self.procs = {}
        b = args.bin
        self._start("monitor", [b + "/monitor", "--http", str(args.monitor_http),
                                "--silent-after", str(silent_after), *monitor_options])
        self._wait_udp(args.monitoring_port)
        self._start("PF_Manager", [b + "/PF_Manager", "--metrics", str(args.pf_manager_metrics)])
        self._start("dbServer", [b + "/dbServer", "--db", os.path.join(self.work, "db.sqlite"),
                                 "--seed-rows", "2000", "--metrics", str(args.dbserver_metrics)])
        wait_for("dbServer serving its metrics",
                 lambda: http_get(args.dbserver_metrics, "/stats.json")[0] == 200, 60)
        for pd in args.pds.split(","):
            self._start(pd, [b + "/" + pd])

    def _start(self, name, command):
        self.procs[name] = spawn(command, self.log_path(name))

    def _wait_udp(self, port):
        def bound():
            with open("/proc/net/udp") as f:
                return any(line.split()[1].endswith(":%04X" % port) for line in f.readlines()[1:])
        wait_for(f"UDP port {port} bound", bound, 10)

    def log_path(self, name):
        return os.path.join(self.work, name + ".log")

    def log(self, name):
        with open(self.log_path(name), errors="replace") as f:
            return f.read()

    def pid(self, name):
        return self.procs[name].pid

    def stop_program(self, name, sig=signal.SIGKILL):
        p = self.procs[name]
        p.send_signal(sig)
        p.wait(timeout=10)

    def stop(self):
        """Ends every program; fails the test when a sanitizer reported anything (the
        sanitizer builds run these tests too)."""
        for name, p in reversed(list(self.procs.items())):
            if p.poll() is None:
                p.terminate()
        for name, p in self.procs.items():
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        reports = [name for name in self.procs
                   if any(mark in self.log(name) for mark in SANITIZER_MARKS)]
        if reports:
            self.dump_logs()
            fail("sanitizer reports in the output of " + ", ".join(reports))
        shutil.rmtree(self.work, ignore_errors=True)

    def dump_logs(self):
        for name in self.procs:
            text = self.log(name)
            say(f"--- {name} (last lines) ---\n" + "\n".join(text.splitlines()[-15:]))


def health(port):
    """(status, parsed body) of the monitor's /health."""
    status, body = http_get(port, "/health")
    try:
        return status, json.loads(body)
    except ValueError:
        return status, None


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
