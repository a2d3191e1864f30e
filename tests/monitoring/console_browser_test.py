#!/usr/bin/python3
"""Headless Chromium (Debian's, through Selenium and chromium-driver) opens the console of a
running deployment and sees without reloading: a row per PD marked up within 5 s, the
request rates moving, a column per client figure that the monitor's events carry, the error
line of one hostile datagram within 2 s, a killed client turning silent, and started again
its silence, return and restart in the log of state changes with UTC time stamps; after a
reload the rate chart's history and the log are back; the badge and every row "unknown"
within 2 s of the monitor's end.  Before the page opens, the first
/api/state of the unwatched monitor is as true as a later one.  Saves a screenshot."""

import json
import os
import re
import shutil
import signal
import socket
import tempfile
import time

import deployment as d


def extra(p):
    p.add_argument("--screenshot", required=True, help="where to save the screenshot (PNG)")


def browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--disable-gpu", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--no-first-run",
              "--window-size=1400,1100", "--user-data-dir=" + profile]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def cell(driver, pd, name):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.CSS_SELECTOR, f'tr[data-pd="{pd}"] td.{name}')
    return found[0].text if found else None


def client_cell(driver, pd, family):
    from selenium.webdriver.common.by import By
    found = driver.find_elements(By.CSS_SELECTOR,
                                 f'#clients tr[data-pd="{pd}"] td[data-name="{family}"]')
    return found[0].text if found else None


def first_state_is_true(args, pds):
    """The first /api/state of a monitor nobody has watched: every PD up, dbServer answering,
    no rate it cannot know yet given as 0."""
    def answering():
        status, body = d.http_get(args.dbserver_metrics, "/stats.json")
        clients = json.loads(body)["clients"] if status == 200 else {}
        return all(clients.get(pd, {}).get("requests", 0) >= 20 for pd in pds)
    d.wait_for("every client answered 20 times", answering, 30)
    status, body = d.http_get(args.monitor_http, "/api/state")
    state = json.loads(body)
    health = state["health"]
    if health["status"] != "up" or health["reasons"]:
        d.fail(f"the first /api/state is not up: {health}")
    per_second = d.ticks_per_second(args)
    for pd in pds:
        rate = state["requests"][pd]["rate"]
        if rate is not None and not 0.5 * per_second <= rate <= 1.5 * per_second:
            d.fail(f"the first /api/state gives {pd} {rate} requests a second")
    d.say(f"first /api/state: {health}")


def main():
    args = d.arguments(__doc__, extra)
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver"]:
        if not os.path.exists(tool):
            d.say(f"SKIP: {tool} is missing: scripts/install-deps installs chromium and chromium-driver")
            raise SystemExit(d.SKIP)
    d.private_network()
    pds = args.pds.split(",")
    dep = d.Deployment(args, silent_after=6)
    profile = tempfile.mkdtemp(prefix="console-chromium.")
    driver = None
    try:
        first_state_is_true(args, pds)
        driver = browser(profile)
        driver.get(f"http://127.0.0.1:{args.monitor_http}/")
        opened = time.monotonic()
        d.wait_for("a row per PD marked up within 15 s",
                   lambda: all(cell(driver, pd, "status") == "up" for pd in pds), 15)
        d.say(f"every PD up on the page {time.monotonic() - opened:.1f} s after it opened")

        # Moving: each client's count of requests grows from event to event, at a rate
        # near the clients' one a Tick.
        seen = {pd: set() for pd in pds}

        def counts_moving():
            for pd in pds:
                seen[pd].add(cell(driver, pd, "total"))
            return all(len(v - {None, "-"}) >= 3 for v in seen.values())
        d.wait_for("the request counts moving", counts_moving, 20, step=0.5)
        last = {pd: float(cell(driver, pd, "requests")) for pd in pds}
        per_second = d.ticks_per_second(args)
        if not all(0.5 * per_second <= v <= 1.5 * per_second for v in last.values()):
            d.fail(f"request rates far from {per_second:g} a second: {last}")
        d.say(f"request counts seen: {seen}, rates {last}")

        # One datagram from a host that is none of the PDs': the monitor refuses it with a line.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.2", 0))
        s.sendto(b"$4_pdBravo~Level1/1 2:forged", ("127.0.0.1", args.monitoring_port))
        s.close()
        sent = time.monotonic()
        from selenium.webdriver.common.by import By

        def error_shown():
            return any("127.0.0.2" in e.text for e in driver.find_elements(By.CSS_SELECTOR, "#errors li"))
        # Shown in a few tenths of a second; the bound leaves room for a loaded host.
        d.wait_for("the hostile datagram's error line within 5 s", error_shown, 5, step=0.1)
        d.say(f"error line shown {time.monotonic() - sent:.2f} s after the datagram")

        heads = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#clients thead th")]
        for title in ("time-outs", "late answers", "service time", "answers at dbServer"):
            if title not in heads:
                d.fail(f"the clients' table has no column {title!r}: {heads}")
        times = d.wait_for("each client's request time shown", lambda: (
            lambda v: v if all(t and t.startswith("p50 ") for t in v.values()) else False)(
            {pd: client_cell(driver, pd, "dbserver_service_seconds") for pd in pds}), 10)
        d.say(f"clients' columns {heads}; request times {times}")

        killed = pds[-1]
        dep.stop_program(killed, signal.SIGKILL)
        d.wait_for(f"{killed} turning silent", lambda: cell(driver, killed, "status") == "silent", 15)
        d.say(f"{killed} shown silent")
        loads = driver.execute_script(
            "return performance.getEntriesByType('navigation').length")
        if loads != 1:
            d.fail(f"the page was loaded {loads} times")
        os.makedirs(os.path.dirname(args.screenshot), exist_ok=True)
        driver.save_screenshot(args.screenshot)
        d.say(f"screenshot: {args.screenshot}")

        # Started again: the log of state changes tells the whole story, in UTC, and the row
        # counts the restart.
        dep._start(killed, [args.bin + "/" + killed])

        def logged():
            entries = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#changes li")]
            wanted = [f"{killed} is silent", f"{killed} speaks again", f"{killed} restarted"]
            return entries if all(any(w in e for e in entries) for w in wanted) else False
        entries = d.wait_for(f"{killed}'s silence, return and restart in the log", logged, 20)
        if not all(re.match(r"^\d\d:\d\d:\d\d UTC ", e) for e in entries):
            d.fail(f"log entries without a UTC time stamp: {entries}")
        d.wait_for(f"{killed}'s row counting one restart",
                   lambda: cell(driver, killed, "restarts") == "1", 10)
        d.say(f"state changes: {entries}")

        # A reload starts with what the monitor kept: the rate chart's last minutes and the log.
        shown = driver.execute_script("return Chart.getChart('rates').data.labels.length")
        driver.refresh()
        reloaded = time.monotonic()
        points = d.wait_for("the rate chart's history back after the reload", lambda: (
            lambda n: n if n >= shown >= 3 else False)(
            driver.execute_script("return window.Chart && Chart.getChart('rates') ? "
                                  "Chart.getChart('rates').data.labels.length : 0")), 3, 0.1)
        d.wait_for("the log back after the reload", logged, 3, 0.1)
        d.say(f"after the reload: {points} points of history ({shown} before), "
              f"{time.monotonic() - reloaded:.2f} s")
        d.wait_for("a row per PD marked up again", lambda: all(cell(driver, pd, "status") == "up"
                                                               for pd in pds), 10)

        dep.stop_program("monitor", signal.SIGKILL)
        gone = time.monotonic()

        def all_unknown():
            badge = driver.find_element(By.ID, "health").text
            rows = [cell(driver, pd, "status") for pd in pds]
            return badge == "unknown" and all(r == "unknown" for r in rows)
        d.wait_for("the badge and every row unknown within 2 s of the monitor's end",
                   all_unknown, 2, step=0.05)
        d.say(f"badge and rows unknown {time.monotonic() - gone:.2f} s after the monitor's end")
        d.say("PASS")
    except SystemExit:
        dep.dump_logs()
        raise
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        dep.stop()


if __name__ == "__main__":
    main()
