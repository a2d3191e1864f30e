#!/usr/bin/python3
"""Loads the deployment's nftables rules in a private network namespace and sends one UDP
datagram to every port of the deployment from the peers' address, the clients' address and
a stranger's (all on the namespace's loopback): each port takes only its peers' datagrams,
the rule counters count the rest, and a port outside the deployment is left alone.

Usage: nft_rules_test.py --rules FILE --client-ports N,N,... --peer-ports N,N,...
       --foreign-port N"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import time

SKIP = 77
PEERS = "127.0.0.1"
CLIENTS = "127.0.0.2"
STRANGER = "127.0.0.3"


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def nft(*args):
    r = subprocess.run(["nft"] + list(args), capture_output=True, text=True)
    if r.returncode != 0:
        fail("nft %s ended with %d: %s" % (" ".join(args), r.returncode, r.stderr))
    return r.stdout


def deliveries(ports, senders):
    """Sends one datagram from each sender address to each port; returns the set of
    (sender, port) pairs that arrived."""
    receivers = {}
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("0.0.0.0", port))
        s.setblocking(False)
        receivers[port] = s
    for sender in senders:
        out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        out.bind((sender, 0))
        for port in ports:
            out.sendto(("%s>%d" % (sender, port)).encode(), ("127.0.0.1", port))
        out.close()
    time.sleep(0.3)
    got = set()
    for port, s in receivers.items():
        while True:
            try:
                data, (source, _) = s.recvfrom(100)
            except BlockingIOError:
                break
            if data.decode() != "%s>%d" % (source, port):
                fail("port %d got %r from %s" % (port, data, source))
            got.add((source, port))
        s.close()
    return got


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rules", required=True)
    p.add_argument("--client-ports", required=True)
    p.add_argument("--peer-ports", required=True)
    p.add_argument("--foreign-port", required=True, type=int)
    args = p.parse_args()
    client_ports = [int(v) for v in args.client_ports.split(",")]
    peer_ports = [int(v) for v in args.peer_ports.split(",")]

    if os.geteuid() != 0:
        print("SKIP: needs root, for a private network namespace and nftables")
        sys.exit(SKIP)
    for tool in ["nft", "unshare", "ip"]:
        if shutil.which(tool) is None:
            fail(tool + " is not installed (scripts/install-deps installs it)")
    if os.environ.get("NFT_RULES_TEST_NETNS") != "1":
        env = dict(os.environ, NFT_RULES_TEST_NETNS="1")
        sys.exit(subprocess.run(["unshare", "-n", sys.executable] + sys.argv, env=env).returncode)

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    senders = [PEERS, CLIENTS, STRANGER]
    ports = client_ports + peer_ports + [args.foreign_port]
    before = deliveries(ports, senders)
    if len(before) != len(ports) * len(senders):
        fail("without the rules only %d of %d datagrams arrived" %
             (len(before), len(ports) * len(senders)))

    # Loaded twice: loading again replaces the table.
    for _ in range(2):
        nft("-D", "PEERS_HOST=" + PEERS, "-D", "CLIENTS_HOST=" + CLIENTS, "-f", args.rules)
    got = deliveries(ports, senders)
    expected = {(PEERS, port) for port in client_ports}
    expected |= {(CLIENTS, port) for port in peer_ports}
    expected |= {(s, args.foreign_port) for s in senders}
    for pair in sorted(got - expected):
        fail("a datagram from %s reached port %d through the rules" % pair)
    for pair in sorted(expected - got):
        fail("a datagram from %s to port %d was dropped" % pair)

    counters = [int(n) for n in re.findall(r"counter packets (\d+)", nft("list", "ruleset"))]
    dropped = len(ports) * len(senders) - len(expected)
    if sum(counters) != dropped:
        fail("the rules counted %r drops, %d were dropped" % (counters, dropped))
    print("%d datagrams from the peers' addresses taken, %d from others dropped and counted, "
          "port %d left alone" % (len(expected) - len(senders), dropped, args.foreign_port))
    print("PASS")


if __name__ == "__main__":
    main()
