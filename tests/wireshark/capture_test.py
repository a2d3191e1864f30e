#!/usr/bin/python3
"""Captures a few seconds of a real run of the deployment on loopback in a private network
namespace, adds a 65536-character answer and hostile datagrams, and checks what the
dissector makes of the capture with tshark -T fields; and of a second capture of the same
run cut to a snap length of 100 bytes (tcpdump -s 100), whose cut datagrams are shown as
truncated, not as faults of the sender.

Usage: capture_test.py --bin DIR --lua FILE --work DIR --db-port N --answer-port N
       --chan N --uid N --other-uid N --foreign-port N ...
(the ports, channel id and UID of one client, pdBravo, and the UID of the other, from the
deployment table)."""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

SKIP = 77
BIG_SEQ = 4000000001
FOREIGN_SEQ = 4000000002
BIG_QUERY = b"select printf('%.*c', 65536, 'x');"
UNKNOWN_UID = 0xDEADBEEF


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def eli_message(domain, logical_platform, ident, payload, seq, payload_size=None):
    size = len(payload) if payload_size is None else payload_size
    return struct.pack(">HBBIIII", 0xEC0A, 2, domain, logical_platform, ident, size,
                       seq) + payload


def sql(text):
    return struct.pack(">I", len(text)) + text


def fragment(byte0, chan, counter, content):
    return struct.pack(">BBH", byte0, chan, counter) + content


def send(port, datagrams, source_port):
    """Sends from a port of the test's own, so that its datagrams can be told apart."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", source_port))
    for d in datagrams:
        s.sendto(d, ("127.0.0.1", port))
        time.sleep(0.02)
    s.close()


SNAP_LENGTH = 100


def start_capture(pcap, snap_length=None):
    cmd = ["tcpdump", "-Z", "root", "-i", "lo", "-U", "-w", pcap]
    if snap_length:
        cmd += ["-s", str(snap_length)]
    dump = subprocess.Popen(cmd + ["udp"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    # tcpdump says "listening on lo" once it captures.
    line = dump.stderr.readline()
    if "listening" not in line:
        fail("tcpdump did not start: " + line)
    return dump


def run_deployment(args, pcap, cut_pcap):
    """Runs the five programs for a few seconds under two captures, one whole, one cut to
    SNAP_LENGTH bytes; returns the number of hostile datagrams sent."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    log = open(os.path.join(args.work, "programs.log"), "w")
    dumps = [start_capture(pcap), start_capture(cut_pcap, SNAP_LENGTH)]
    db = os.path.join(args.work, "dbServer.db")
    procs = []

    def start(cmd):
        procs.append(subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT))

    b = args.bin
    start([b + "/monitor"])
    start([b + "/PF_Manager"])
    start([b + "/dbServer", "--db", db, "--seed-rows", "2000", "--time-limit-ms", "200"])
    deadline = time.time() + 30
    while not os.path.exists(db) and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)
    start([b + "/pdAlpha"])
    start([b + "/pdBravo"])
    time.sleep(2.5)

    uid = args.uid
    # The largest answer: dbServer answers this request with 65536 characters, in a BEGIN
    # and an END fragment.
    big = eli_message(1, 1, uid, sql(BIG_QUERY), BIG_SEQ)
    send(args.db_port, [fragment(0x31, args.chan, 0x7000, big)], args.source_port)
    time.sleep(0.5)
    # Hostile datagrams on a client's answer port, each refused by the PD.
    good_answer = eli_message(1, 1, uid, sql(b"1|2|3"), 77)
    hostile = [
        b"\x31\x01",  # shorter than the transport header
        fragment(0x31, 1, 0, b"\xEC\x0A\x02"),  # too short for the ELI header
        fragment(0x31, 1, 0, eli_message(1, 1, uid, b"", 0, payload_size=65503)),
        fragment(0x31, 1, 0, eli_message(1, 1, UNKNOWN_UID, sql(b"x"), 78)),
        fragment(0x31, 1, 0, eli_message(1, 1, args.other_uid, sql(b"x"), 80)),  # other client's
        fragment(0x31, 1, 0, b"\x00\x00" + good_answer[2:]),  # no ECOA mark
        fragment(0x21, 1, 0, b"tail"),  # END without a BEGIN
        fragment(0x01, 1, 0, good_answer),  # BEGIN not of full size
        fragment(0x31, 1, 0, eli_message(1, 1, uid, struct.pack(">I", 70000) + b"abc", 79)),
    ]
    send(args.answer_port, hostile, args.source_port)
    # A request to a port outside the deployment: found by the heuristic dissector.
    foreign = eli_message(1, 1, uid, sql(b"select 1;"), FOREIGN_SEQ)
    send(args.foreign_port, [fragment(0x31, args.chan, 1, foreign), b"$5_elsewhere~INFO/1 2:x\n"],
         args.source_port)
    time.sleep(1.0)

    for p in reversed(procs):
        p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    time.sleep(0.2)
    for dump in dumps:
        dump.send_signal(signal.SIGINT)
        dump.wait(timeout=10)
    return len(hostile)


def tshark(args, pcap, display_filter, fields):
    cmd = ["tshark", "-n", "-2", "-r", pcap, "-X", "lua_script:" + args.lua, "-T", "fields",
           "-E", "separator=\t", "-E", "occurrence=f"]
    for f in fields:
        cmd += ["-e", f]
    if display_filter:
        cmd += ["-Y", display_filter]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail("tshark ended with %d: %s" % (r.returncode, r.stderr))
    noise = [l for l in r.stderr.splitlines() if "Running as user" not in l and l.strip()]
    if noise:
        fail("tshark complained: " + "\n".join(noise))
    return [l.split("\t") for l in r.stdout.splitlines()]


ERROR = "8388608"  # _ws.expert.severity of an error


def check(args, pcap, hostile_count):
    db_ports = [int(p) for p in args.all_db_ports.split(",")]
    answer_ports = [int(p) for p in args.all_answer_ports.split(",")]
    fields = ["frame.number", "udp.srcport", "udp.dstport", "eli.part", "eli.kind", "eli.seq",
              "eli.uid", "eli.sql.text", "eli_mon.line", "_ws.expert.severity", "eli.reassembled_in", "eli.domain"]
    rows = [dict(zip(fields, r)) for r in tshark(args, pcap, "udp", fields)]
    run = [r for r in rows if int(r["udp.srcport"]) != args.source_port]
    own = [r for r in rows if int(r["udp.srcport"]) == args.source_port]

    # The run itself: every request and answer decoded with sequence number, UID and text;
    # every monitoring datagram as its line; nothing flagged.
    requests, answers, kinds, mon_lines = {}, {}, set(), 0
    for r in run:
        port, frame = int(r["udp.dstport"]), r["frame.number"]
        kinds.add(r["eli.kind"])
        if r["_ws.expert.severity"]:
            fail("frame %s of the run is flagged: %r" % (frame, r))
        if r["eli.domain"] == "2":
            continue  # platform messages: their kinds are checked below
        if port in db_ports:
            if (r["eli.kind"] != "Pluck request" or not r["eli.seq"] or not r["eli.uid"] or
                    not re.fullmatch(r"select \* from iTable where [AB] = \d+;", r["eli.sql.text"])):
                fail("request in frame %s not decoded: %r" % (frame, r))
            requests[(db_ports.index(port), int(r["eli.seq"]))] = r
        elif port in answer_ports and (r["eli.reassembled_in"] or r["eli.seq"] == str(BIG_SEQ)):
            continue  # the large answer, checked below
        elif port in answer_ports:
            if (r["eli.kind"] != "Pluck answer" or not r["eli.seq"] or not r["eli.uid"] or
                    not re.fullmatch(r"\d+\|\d+\|\d+\|item-\d+\|[\d.]+\|(odd|even)?",
                                     r["eli.sql.text"])):
                fail("answer in frame %s not decoded: %r" % (frame, r))
            answers[(answer_ports.index(port), int(r["eli.seq"]))] = r
        elif port == args.monitoring_port:
            if not re.match(r"\$[345]_", r["eli_mon.line"]):
                fail("monitoring datagram in frame %s not shown as its line: %r" % (frame, r))
            mon_lines += 1
    for k in ["PLATFORM_STATUS", "PLATFORM_STATUS_REQUEST", "VERSIONED_DATA_PULL"]:
        if k not in kinds:
            fail("no %s decoded in the run (decoded: %r)" % (k, sorted(kinds)))
    if len(requests) < 20 or mon_lines == 0:
        fail("%d requests and %d monitoring lines in the capture" % (len(requests), mon_lines))
    # Each request has its answer with the same sequence number and UID; only the last
    # request of a client may still be on its way when the run stops.
    for (client, seq), r in requests.items():
        a = answers.get((client, seq))
        if a is None:
            if any(c == client and s > seq for c, s in requests):
                fail("request %d of client %d has no answer" % (seq, client))
        elif a["eli.uid"] != r["eli.uid"]:
            fail("answer %d has UID %s, its request %s" % (seq, a["eli.uid"], r["eli.uid"]))
    print("%d requests and %d answers paired by sequence number, %d monitoring lines" %
          (len(requests), len(answers), mon_lines))

    # The 65536-character answer: one message in the frame of its END fragment.
    big = tshark(args, pcap, "eli.seq == %d && eli.kind == \"Pluck answer\"" % BIG_SEQ,
                 ["frame.number", "eli.reassembled.length", "eli.sql.size", "eli.sql.text",
                  "eli.fragments"])
    if len(big) != 1:
        fail("the large answer is decoded %d times, not once" % len(big))
    frame, length, size, text, frames = big[0]
    if length != "65560" or size != "65536" or text != "x" * 65536:
        fail("large answer: length %s, text size %s, %d characters" % (length, size, len(text)))
    begin = tshark(args, pcap, "eli.reassembled_in == %s" % frame, ["frame.number"])
    if len(begin) != 1 or frames != begin[0][0] + ", " + frame:
        fail("large answer's fragments %r, BEGIN frames %r" % (frames, begin))
    print("65536-character answer reassembled in frame %s from frames %s" % (frame, frames))

    # Hostile datagrams: each shown as an error; decoding goes on after them.
    hostile = [r for r in own if int(r["udp.dstport"]) == args.answer_port]
    flagged = [r for r in hostile if ERROR in r["_ws.expert.severity"].split(",")]
    if len(hostile) != hostile_count or len(flagged) != hostile_count:
        fail("%d hostile datagrams sent, %d captured, %d flagged as errors" %
             (hostile_count, len(hostile), len(flagged)))
    for name in ["eli.short", "eli.no_header", "eli.bad_size", "eli.unknown_uid", "eli.no_mark",
                 "eli.fragment_sequence"]:
        if not tshark(args, pcap, name, ["frame.number"]):
            fail("no frame flagged " + name)
    last = max(int(r["frame.number"]) for r in hostile)
    after = [r for r in run if int(r["frame.number"]) > last and r["eli.kind"] == "Pluck request"]
    if not after:
        fail("no request of the run decoded after the hostile datagrams")
    foreign = [r for r in own if int(r["udp.dstport"]) == args.foreign_port]
    if not any(r["eli.kind"] == "Pluck request" and r["eli.seq"] == str(FOREIGN_SEQ)
               for r in foreign):
        fail("request on port %d not found by the heuristic dissector: %r" %
             (args.foreign_port, foreign))
    if not any(r["eli_mon.line"].startswith("$5_elsewhere") for r in foreign):
        fail("monitoring line on port %d not found by the heuristic dissector" %
             args.foreign_port)
    broken = tshark(args, pcap, '_ws.expert.message contains "Lua Error" || '
                    "_ws.malformed.expert || _ws.malformed.dissector_bug", ["frame.number"])
    if broken:
        fail("dissector errors in frames %r" % broken)
    print("%d hostile datagrams flagged as errors; %d requests decoded after them" %
          (len(flagged), len(after)))


def check_truncated(args, pcap):
    """The capture cut to SNAP_LENGTH bytes: every cut datagram of the deployment carries the
    truncation note, none of the run's is flagged as a fault or malformed, and the cut
    requests still show their sequence numbers."""
    fields = ["frame.number", "udp.srcport", "frame.len", "frame.cap_len", "eli.truncated",
              "_ws.expert.severity", "eli.seq", "eli.kind"]
    rows = [dict(zip(fields, r)) for r in tshark(args, pcap, "eli || eli_mon", fields)]
    run = [r for r in rows if int(r["udp.srcport"]) != args.source_port]
    cut = [r for r in run if int(r["frame.len"]) > int(r["frame.cap_len"])]
    if len(cut) < 20:
        fail("only %d datagrams of the run cut by the snap length of %d" % (len(cut), SNAP_LENGTH))
    for r in run:
        if ERROR in r["_ws.expert.severity"].split(","):
            fail("frame %s of the cut capture is flagged as an error: %r" % (r["frame.number"], r))
    notes = tshark(args, pcap, "eli.truncated", ["frame.number"])
    cut_eli = tshark(args, pcap, "eli && frame.len > frame.cap_len", ["frame.number"])
    if not cut_eli or len(notes) < len(cut_eli):
        fail("%d cut ELI datagrams, %d with the truncation note" % (len(cut_eli), len(notes)))
    db_ports = ",".join(args.all_db_ports.split(","))
    seqs = tshark(args, pcap, "eli.seq && udp.dstport in {%s}" % db_ports,
                  ["eli.seq"])
    if len(seqs) < 20:
        fail("%d requests with their sequence number in the cut capture" % len(seqs))
    broken = tshark(args, pcap, '(_ws.expert.message contains "Lua Error" || _ws.malformed) '
                    "&& udp.srcport != %d" % args.source_port, ["frame.number"])
    if broken:
        fail("cut capture: malformed or dissector errors in frames %r of the run" % broken)
    print("cut to %d bytes: %d datagrams of the run cut, %d truncation notes, no faults" %
          (SNAP_LENGTH, len(cut), len(notes)))


def main():
    p = argparse.ArgumentParser()
    for name in ["bin", "lua", "work"]:
        p.add_argument("--" + name, required=True)
    for name in ["db-port", "answer-port", "chan", "uid", "other-uid", "foreign-port",
                 "monitoring-port"]:
        p.add_argument("--" + name, required=True, type=lambda v: int(v, 0))
    p.add_argument("--all-db-ports", required=True)
    p.add_argument("--all-answer-ports", required=True)
    args = p.parse_args()
    args.source_port = args.foreign_port + 1

    if os.geteuid() != 0:
        print("SKIP: needs root, for a private network namespace and a capture on its loopback")
        sys.exit(SKIP)
    for tool in ["tshark", "tcpdump", "unshare", "ip"]:
        if shutil.which(tool) is None:
            fail(tool + " is not installed (scripts/install-deps installs it)")
    if os.environ.get("CAPTURE_TEST_NETNS") != "1":
        env = dict(os.environ, CAPTURE_TEST_NETNS="1")
        sys.exit(subprocess.run(["unshare", "-n", sys.executable] + sys.argv, env=env).returncode)

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    pcap = os.path.join(args.work, "deployment.pcap")
    cut_pcap = os.path.join(args.work, "deployment-cut.pcap")
    hostile = run_deployment(args, pcap, cut_pcap)
    check(args, pcap, hostile)
    check_truncated(args, cut_pcap)
    print("PASS")


if __name__ == "__main__":
    main()
