#!/usr/bin/python3
"""Loads the deployment's nftables rules in a private network namespace and sends one UDP
datagram to every port of the deployment from the peers' address, the clients' address and
a stranger's (all on the namespace's loopback): each port takes only its peers' datagrams,
the rule counters count the rest, and a port outside the deployment is left alone.

With --tunnel-rules, the rules of the WireGuard link as well: a second namespace sends from
the tunnel addresses and a stranger's, once through an interface named as the tunnel's and
once through another (the underlying link); only the tunnel's datagrams from the other
host's tunnel address reach the deployment's ports, the WireGuard port and a foreign port
take every one.

Usage: nft_rules_test.py --rules FILE --client-ports N,N,... --peer-ports N,N,...
       --foreign-port N [--tunnel-rules FILE --tunnel-interface NAME --tunnel-port N
       --tunnel-peers ADDR --tunnel-clients ADDR]"""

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


def drop_counts():
    """The packet counts of the drop rules of the loaded ruleset."""
    out = nft("list", "ruleset")
    return [int(n) for n in re.findall(r"counter packets (\d+) bytes \d+ drop", out)]


# The test's receiving namespace holds an interface named as the tunnel's and one for the
# underlying link; a second namespace, the senders', holds the far ends with every sender
# address on both, and chooses the interface by SO_BINDTODEVICE.
TUNNEL_NET = ("192.0.2.1", "192.0.2.2")
TUNNEL_STRANGER = "203.0.113.7"
WIRE_NET = ("198.51.100.1", "198.51.100.2")
SEND_CODE = r"""
import socket, sys
dev, to, senders, ports = sys.argv[1], sys.argv[2], sys.argv[3].split(","), sys.argv[4].split(",")
for sender in senders:
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, dev.encode())
    out.bind((sender, 0))
    for port in ports:
        out.sendto(("%s>%s>%s" % (dev, sender, port)).encode(), (to, int(port)))
    out.close()
"""


def run(*cmd):
    r = subprocess.run(list(cmd), capture_output=True, text=True)
    if r.returncode != 0:
        fail("%s ended with %d: %s" % (" ".join(cmd), r.returncode, r.stderr))


def tunnel_case(args, client_ports, peer_ports):
    senders = [args.tunnel_peers, args.tunnel_clients, TUNNEL_STRANGER]
    holder = subprocess.Popen(["unshare", "-n", "sleep", "120"])
    try:
        time.sleep(0.2)
        far = str(holder.pid)
        run("sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.default.rp_filter=0")
        for dev, peer, (near, remote) in [(args.tunnel_interface, "tun-far", TUNNEL_NET),
                                          ("wire0", "wire-far", WIRE_NET)]:
            run("ip", "link", "add", dev, "type", "veth", "peer", "name", peer)
            run("ip", "link", "set", peer, "netns", far)
            run("ip", "addr", "add", near + "/24", "dev", dev)
            run("ip", "link", "set", dev, "up")
            run("nsenter", "-t", far, "-n", "ip", "addr", "add", remote + "/24", "dev", peer)
            for sender in senders:
                run("nsenter", "-t", far, "-n", "ip", "addr", "add", sender + "/32", "dev", peer)
            run("nsenter", "-t", far, "-n", "ip", "link", "set", peer, "up")
            run("sysctl", "-qw", "net.ipv4.conf.%s.rp_filter=0" % dev)
        time.sleep(0.3)
        nft("-f", args.tunnel_rules)
        ports = client_ports + peer_ports + [args.foreign_port, args.tunnel_port]
        receivers = {}
        for port in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("0.0.0.0", port))
            s.setblocking(False)
            receivers[port] = s
        for dev, (near, _) in [("tun-far", TUNNEL_NET), ("wire-far", WIRE_NET)]:
            run("nsenter", "-t", far, "-n", sys.executable, "-c", SEND_CODE, dev, near,
                ",".join(senders), ",".join(str(p) for p in ports))
        time.sleep(0.3)
        got = set()
        for port, s in receivers.items():
            while True:
                try:
                    data, _ = s.recvfrom(100)
                except BlockingIOError:
                    break
                dev, sender, p = data.decode().split(">")
                if int(p) != port:
                    fail("port %d got %r" % (port, data))
                got.add((dev, sender, port))
            s.close()
    finally:
        holder.kill()
        holder.wait()
    expected = set()
    for dev in ["tun-far", "wire-far"]:
        expected |= {(dev, s, p) for s in senders for p in [args.foreign_port, args.tunnel_port]}
    expected |= {("tun-far", args.tunnel_peers, p) for p in client_ports}
    expected |= {("tun-far", args.tunnel_clients, p) for p in peer_ports}
    for item in sorted(got - expected):
        fail("through %s a datagram from %s reached port %d past the tunnel's rules" % item)
    for item in sorted(expected - got):
        fail("through %s a datagram from %s to port %d was dropped" % item)
    dropped = 2 * len(senders) * len(ports) - len(expected)
    if sum(drop_counts()) != dropped:
        fail("the tunnel's rules counted %r drops, %d were dropped" % (drop_counts(), dropped))
    print("tunnel rules: %d datagrams through %s from the tunnel addresses taken, %d outside "
          "the tunnel or from a stranger dropped and counted" %
          (len(client_ports) + len(peer_ports), args.tunnel_interface, dropped))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rules", required=True)
    p.add_argument("--client-ports", required=True)
    p.add_argument("--peer-ports", required=True)
    p.add_argument("--foreign-port", required=True, type=int)
    p.add_argument("--tunnel-rules")
    p.add_argument("--tunnel-interface")
    p.add_argument("--tunnel-port", type=int)
    p.add_argument("--tunnel-peers")
    p.add_argument("--tunnel-clients")
    args = p.parse_args()
    client_ports = [int(v) for v in args.client_ports.split(",")]
    peer_ports = [int(v) for v in args.peer_ports.split(",")]

    if os.geteuid() != 0:
        print("SKIP: needs root, for a private network namespace and nftables")
        sys.exit(SKIP)
    for tool in ["nft", "unshare", "ip", "nsenter", "sysctl"]:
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
    if args.tunnel_rules:
        nft("delete", "table", "ip", "pd_deployment")
        tunnel_case(args, client_ports, peer_ports)
    print("PASS")


if __name__ == "__main__":
    main()
