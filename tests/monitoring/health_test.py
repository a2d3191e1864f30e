#!/usr/bin/python3
"""The health command (monitor --health) against a running deployment: exit code 0 and a
body that says up while everything runs, every part up with a reason; 1 and the reason once
a client is killed (that client down), once dbServer is stopped (dbServer unknown: its stats
refused), and once the monitor itself is gone.  Without an argument the command asks the
deployment's console port."""

import json
import signal
import subprocess

import deployment as d


def ask(args, port=True):
    """(exit code, parsed body) of the health command, given the console's port or not."""
    r = subprocess.run([args.bin + "/monitor", "--health"] + ([str(args.monitor_http)] if port else []),
                       capture_output=True, text=True, timeout=20)
    try:
        body = json.loads(r.stdout)
    except ValueError:
        d.fail(f"the health command printed no JSON object: {r.stdout!r} {r.stderr!r}")
    return r.returncode, body


def part(body, name):
    """What the answer's components say of `name` ({} when nothing)."""
    return body.get("components", {}).get(name, {})


def until(args, what, check, timeout):
    def probe():
        code, body = ask(args)
        return (code, body) if check(code, body) else False
    code, body = d.wait_for(what, probe, timeout, step=0.5)
    d.say(f"{what}: exit {code}, {json.dumps(body)}")
    return body


def main():
    args = d.arguments(__doc__)
    d.private_network()
    pds = args.pds.split(",")
    dep = d.Deployment(args, silent_after=6)
    try:
        body = until(args, "all up", lambda c, b: c == 0, 30)
        if body["status"] != "up" or body["reasons"] or any(body["pds"][pd] != "up" for pd in pds):
            d.fail(f"an up answer that is not all up: {body}")
        parts = pds + ["dbServer", "PF_Manager", "monitor"]
        if any(part(body, p).get("status") != "up" or not part(body, p).get("reason")
               for p in parts):
            d.fail(f"not every part up with a reason: {body.get('components')}")
        status, _ = d.http_get(args.monitor_http, "/health")
        if status != 200:
            d.fail(f"/health answered {status} while all is up")
        code, bare = ask(args, port=False)
        if code != 0 or bare["status"] != "up":
            d.fail(f"monitor --health without a port said exit {code}, {bare}")
        d.say(f"monitor --health without a port: exit {code}, {json.dumps(bare)}")

        killed = pds[-1]
        dep.stop_program(killed, signal.SIGKILL)
        body = until(args, f"{killed} killed",
                     lambda c, b: c == 1 and b["pds"].get(killed) == "silent", 20)
        if body["status"] != "down" or not any(killed in r for r in body["reasons"]):
            d.fail(f"the answer does not name {killed}: {body}")
        if part(body, killed).get("status") != "down":
            d.fail(f"{killed} killed is not down in the components: {body.get('components')}")
        status, _ = d.http_get(args.monitor_http, "/health")
        if status != 503:
            d.fail(f"/health answered {status} with {killed} silent, not 503")

        dep.stop_program("dbServer", signal.SIGTERM)
        body = until(args, "dbServer stopped",
                     lambda c, b: c == 1 and any("dbServer" in r for r in b["reasons"]), 10)
        # Its stats refused: nothing to judge it by, which is not the same as down.
        if part(body, "dbServer").get("status") != "unknown":
            d.fail(f"dbServer stopped is not unknown in the components: {body.get('components')}")

        dep.stop_program("monitor", signal.SIGTERM)
        code, body = ask(args)
        if code != 1 or "no monitor console answers" not in body["reasons"][0]:
            d.fail(f"without a monitor the command said exit {code}, {body}")
        d.say(f"monitor stopped: exit {code}, {json.dumps(body)}")
        d.say("PASS")
    except SystemExit:
        dep.dump_logs()
        raise
    finally:
        dep.stop()


if __name__ == "__main__":
    main()
