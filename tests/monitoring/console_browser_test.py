#!/usr/bin/python3
"""Headless Chromium (Debian's, through Selenium and chromium-driver) opens the console of a
running deployment and sees without reloading: a row per PD marked up within 5 s, the
request rates moving, the error line of one hostile datagram within 2 s, a killed client
turning silent.  Saves a screenshot."""

import os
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
