#!/usr/bin/env python3
"""The trace and ARP measurements end to end: the real agent server with its
real measurements, driven by ostrel-client over TLS, both inside the client
namespace of the test network that scripts/topology.sh builds (a router chain
with a silent router and refusing routes, an IPv6 path, a LAN with answering
and silent hosts, PTR names from dnsmasq). Nothing leaves that network.

Every case runs even when an earlier one failed; the failures are listed at
the end. It needs root (namespaces); without it the test is skipped.

Usage: measure-e2e.py HOST CLIENT trace|arp
  HOST    ostrel-test-host (run with "real")
  CLIENT  ostrel-client
"""
import ipaddress
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

SKIP = 77
CODE = "2345-6789-ABCD"
PORT = "5033"
TOPOLOGY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                        "topology.sh")
# English texts whatever the machine's language.
ENV = dict(os.environ, LANG="C", LANGUAGE="", LC_ALL="", LC_MESSAGES="")


class Net:
    """The test network under a prefix of its own, removed on every way out."""

    def __init__(self, group):
        self.prefix = f"oe{group[0]}{os.getpid() % 10000}"

    def __enter__(self):
        try:
            subprocess.run(["bash", TOPOLOGY, "up", self.prefix], check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        subprocess.run(["bash", TOPOLOGY, "down", self.prefix])

    def run(self, argv):
        return ["ip", "netns", "exec", f"{self.prefix}-client"] + argv


class Lines:
    """Reads a child's output line by line with bounded waits."""

    def __init__(self, proc):
        self.proc, self.buffer, self.ended = proc, b"", False

    def next(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if self.ended or left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                self.ended = not chunk
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()


def parse(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


class Client:
    def __init__(self, net, client):
        self.net, self.client = net, client

    def argv(self, words):
        return self.net.run([self.client, "--json", "-c", CODE, "-p", PORT, "127.0.0.1"] + words)

    def run(self, words):
        """Exit status and events of one command."""
        done = subprocess.run(self.argv(words), env=ENV, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return done.returncode, parse(done.stdout.decode())

    def start(self, words, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen(self.argv(words), env=ENV, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return proc, Lines(proc)


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


def hops_of(events):
    return [e["hop"] for e in events if e["event"] == "hop"]


def names_of(events):
    names = {}
    for e in events:
        if e["event"] == "name":
            expect(e["address"] not in names, f"a second name event for {e['address']}")
            expect(e["hop"]["probes"] == [], f"name event with probes: {e}")
            names[e["address"]] = (e["hostname"], e["hop"]["ttl"])
    return names


def check_end(rc, events, message=None):
    expect(events, "no events at all")
    last = events[-1]
    want = {"event": "done", "id": "1"}
    if message:
        want["message"] = message
    expect(last == want, f"last line {last}, expected {want}")
    expect(rc == 0, f"exit status {rc} after done")
    expect(all(e["id"] == "1" for e in events), "an event for another id")


def check_error(rc, events, message):
    want = [{"event": "error", "id": "1", "message": message}]
    expect(events == want, f"events {events}, expected {want}")
    expect(rc == 1, f"exit status {rc} after an error")


# The two address families of the router chain: r1, the silent r2, r3, target.
FAMILY = {
    4: dict(r1="10.91.0.1", r3="10.91.2.2", target="10.91.3.2"),
    6: dict(r1="fd91::1", r3="fd91:2::2", target="fd91:3::2"),
}


def check_hop(hop, ttl, address, queries=3, flag=None):
    expect(hop["ttl"] == ttl, f"hop {hop['ttl']} where {ttl} was due")
    expect(len(hop["probes"]) == queries, f"hop {ttl}: {len(hop['probes'])} probes, not {queries}")
    for probe in hop["probes"]:
        if address is None:
            expect(probe == {}, f"hop {ttl}: the silent router answered: {probe}")
            continue
        want = {"address", "rtt"} | ({"flag"} if flag else set())
        expect(set(probe) == want, f"hop {ttl}: members {sorted(probe)}")
        expect(probe["address"] == address, f"hop {ttl}: {probe['address']}, not {address}")
        expect(probe["rtt"] >= 0, f"hop {ttl}: negative time")
        expect(probe.get("flag") == flag, f"hop {ttl}: flag {probe.get('flag')!r}, not {flag!r}")


def check_chain(rc, events, host, family, queries=3, last=None, flag=None):
    """A whole trace along the router chain, to the target or to a refusing r3."""
    a = FAMILY[family]
    target = {"event": "target", "id": "1", "host": host,
              "address": last or a["target"]}
    expect(events and events[0] == target, f"first line {events[:1]}, expected {target}")
    hops = hops_of(events)
    expect([h["ttl"] for h in hops] == [1, 2, 3, 4],
           f"hops {[h['ttl'] for h in hops]}, expected 1..4")
    check_hop(hops[0], 1, a["r1"], queries)
    check_hop(hops[1], 2, None, queries)
    check_hop(hops[2], 3, a["r3"], queries)
    check_hop(hops[3], 4, a["r3"] if flag else a["target"], queries, flag)
    names = names_of(events)
    expect(names.get(a["r1"]) == ("r1.ostrel.test", 1), f"r1's name: {names.get(a['r1'])}")
    expect(a["r3"] not in names, f"a name event for r3: {names.get(a['r3'])}")
    if not flag:
        expect(names.get(a["target"]) == ("target.ostrel.test", 4),
               f"the target's name: {names.get(a['target'])}")
    check_end(rc, events)


def trace_cases(c):
    def reached(host, family, *options, queries=3):
        return lambda: check_chain(*c.run(["trace", host, *options]), host, family, queries)

    def refused(target, flag):
        family = 6 if ":" in target else 4
        return lambda: check_chain(*c.run(["trace", target]), target, family, last=target,
                                   flag=flag)

    def error(words, message):
        return lambda: check_error(*c.run(words), message)

    def limited():
        rc, events = c.run(["trace", "10.91.3.2", "-m", "2"])
        hops = hops_of(events)
        expect([h["ttl"] for h in hops] == [1, 2], f"hops {[h['ttl'] for h in hops]}")
        check_hop(hops[1], 2, None)
        check_end(rc, events)

    unresolved = 'The target "{}" could not be resolved.'
    return [
        ("IPv4 literal", reached("10.91.3.2", 4)),
        ("IPv4 by name", reached("target.ostrel.test", 4)),
        ("IPv6 literal", reached("fd91:3::2", 6)),
        ("IPv6 by name with -6", reached("target.ostrel.test", 6, "-6")),
        ("a name with only IPv6 goes over IPv6", reached("v6only.ostrel.test", 6)),
        ("!N", refused("10.91.60.1", "!N")),
        ("!H", refused("10.91.60.2", "!H")),
        ("!P", refused("10.91.60.3", "!P")),
        ("IPv6 !N", refused("fd91:60::1", "!N")),
        ("IPv6 !H", refused("fd91:60::2", "!H")),
        ("IPv6 !X", refused("fd91:60::3", "!X")),
        ("-m 2 stops after hop 2", limited),
        ("9 probes clamp to 5", reached("10.91.3.2", 4, "-q", "9", queries=5)),
        ("-1 probes clamp to 1", reached("10.91.3.2", 4, "-q", "-1", queries=1)),
        ("0 probes mean 3", lambda: trace_lines(c, {"queries": 0}, 3)),
        ("nothing after the end", lambda: trace_lines(c, {}, 3)),
        ("invalid target", error(["trace", "a b"], "Invalid target.")),
        ("unknown name", error(["trace", "nothing.ostrel.test"],
                               unresolved.format("nothing.ostrel.test"))),
        ("a name with only IPv4 and -6", error(["trace", "v4only.ostrel.test", "-6"],
                                                unresolved.format("v4only.ostrel.test"))),
        ("cancel in the middle", lambda: trace_cancel(c)),
    ]


def trace_lines(c, extra, queries):
    """A trace sent as a request line, the connection kept open after its end:
    no event about it may follow "done"."""
    proc, out = c.start(["-"], stdin=subprocess.PIPE)
    try:
        request = dict(id="1", cmd="trace", host="target.ostrel.test", **extra)
        proc.stdin.write((json.dumps(request) + "\n").encode())
        proc.stdin.flush()
        events = []
        while not events or events[-1]["event"] not in ("done", "error"):
            line = out.next(60)
            expect(line is not None, f"no end of the trace after {events}")
            events.append(json.loads(line))
        check_chain(0, events, "target.ostrel.test", 4, queries)
        # Late name lookups would show up before the answer to this hello.
        time.sleep(1)
        proc.stdin.write(b'{"id":"h","cmd":"hello"}\n')
        proc.stdin.close()
        rest = []
        while (line := out.next(30)) is not None:
            rest.append(json.loads(line))
        expect([e["event"] for e in rest] == ["hello"], f"after the end: {rest}")
        expect(proc.wait(timeout=30) == 0, "exit status")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def trace_cancel(c):
    """Ctrl-C while hop 4 toward an address that nobody answers is probed."""
    proc, out = c.start(["trace", "10.91.60.9", "-m", "30"])
    try:
        events = []
        while not any(e["event"] == "hop" and e["hop"]["ttl"] == 3 for e in events):
            line = out.next(60)
            expect(line is not None, f"no hop 3 in {events}")
            events.append(json.loads(line))
        proc.send_signal(signal.SIGINT)
        while (line := out.next(60)) is not None:
            events.append(json.loads(line))
        rc = proc.wait(timeout=30)
        ttls = [h["ttl"] for h in hops_of(events)]
        # The hop in flight when the cancel arrives is still reported.
        expect(ttls in ([1, 2, 3], [1, 2, 3, 4]), f"hops {ttls} after a cancel at hop 3/4")
        check_end(rc, events, "abgebrochen")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


LAN = {  # address: answers the ping
    "10.92.0.1": True,    # this PC's own lan0
    "10.92.0.11": True,
    "10.92.0.12": True,
    "10.92.0.13": False,  # drops pings, still resolved
    "10.92.0.50": False,  # permanent entry, no such host
}


def check_arp(rc, events, want, own_mac, interface="lan0"):
    """An ARP scan's answer: the entries of want (address: answers the ping) in
    numeric order, each with a MAC address and the interface's name. Where the
    system names the adapter its own way (Wine), interface is None: then every
    entry carries one name, which is returned."""
    expect(len(events) == 2 and events[0]["event"] == "arp",
           f"events {[e['event'] for e in events]}, expected arp and done")
    entries = events[0]["entries"]
    ips = [e["ip"] for e in entries]
    expect(ips == sorted(ips, key=ipaddress.IPv4Address), f"not in numeric order: {ips}")
    extra = sorted(set(ips) - set(want), key=ipaddress.IPv4Address)
    missing = sorted(set(want) - set(ips), key=ipaddress.IPv4Address)
    expect(not extra and not missing, f"entries {ips}: missing {missing}, extra {extra}")
    for e in entries:
        expect(list(e) == ["ip", "mac", "interface", "responds"], f"members of {e}")
        expect(re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", e["mac"]), f"MAC of {e}")
        expect(e["responds"] is want[e["ip"]], f"responds of {e}")
        if interface:
            expect(e["interface"] == interface, f"interface of {e}")
    names = {e["interface"] for e in entries}
    expect(len(names) <= 1 and "" not in names, f"interface names {names}")
    macs = {e["ip"]: e["mac"] for e in entries}
    if "10.92.0.50" in macs:
        expect(macs["10.92.0.50"] == "02:00:00:00:00:50", "MAC of the permanent entry")
    if "10.92.0.1" in macs:
        expect(macs["10.92.0.1"] == own_mac, f"own MAC {macs['10.92.0.1']}, not {own_mac}")
    check_end(rc, events)
    return names.pop() if names else None


def arp_cancel(c):
    """A cancel request right after the /20 scan started: only "done"."""
    proc, out = c.start(["-"], stdin=subprocess.PIPE)
    try:
        proc.stdin.write(b'{"id":"h","cmd":"hello"}\n')
        proc.stdin.flush()
        line = out.next(30)
        expect(line and json.loads(line)["event"] == "hello", f"no hello: {line}")
        proc.stdin.write(b'{"id":"1","cmd":"arp","network":"10.92.0.0/20"}\n')
        proc.stdin.flush()
        time.sleep(0.2)
        proc.stdin.write(b'{"id":"1","cmd":"cancel"}\n')
        proc.stdin.close()
        events = []
        while (line := out.next(60)) is not None:
            events.append(json.loads(line))
        want = [{"event": "done", "id": "1", "message": "abgebrochen"}]
        expect(events == want, f"events {events}, expected {want}")
        expect(proc.wait(timeout=30) == 0, "exit status")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def arp_cases(c, own_mac):
    def scan(network, want):
        return lambda: check_arp(*c.run(["arp", network]), want, own_mac)

    return [
        # First, so that the silent h3 gets into the neighbour table by this scan.
        ("/24", scan("10.92.0.0/24", LAN)),
        ("/32", scan("10.92.0.11/32", {"10.92.0.11": True})),
        ("/20", scan("10.92.0.0/20", LAN)),
        ("cancel during a /20", lambda: arp_cancel(c)),
        ("/19 is too large", lambda: check_error(*c.run(["arp", "10.92.0.0/19"]),
                                                 "The network is too large (at most /20).")),
        ("no prefix", lambda: check_error(*c.run(["arp", "10.92.0.0"]), "Invalid network.")),
    ]


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("trace", "arp"):
        print(__doc__)
        return 2
    host, client, group = sys.argv[1:]
    if os.geteuid() != 0:
        print("skipped: needs root for the network namespaces")
        return SKIP
    with Net(group) as net:
        agent = subprocess.Popen(net.run([host, PORT, CODE, "real"]), env=ENV,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            first = Lines(agent).next(30)
            expect(first == f"listening {PORT}", f"the host printed {first!r}")
            c = Client(net, client)
            if group == "trace":
                cases = trace_cases(c)
            else:
                link = subprocess.run(net.run(["ip", "-j", "link", "show", "lan0"]),
                                      stdout=subprocess.PIPE, check=True)
                cases = arp_cases(c, json.loads(link.stdout)[0]["address"])
            failed = []
            for name, case in cases:
                try:
                    case()
                    print(f"ok    {name}")
                except (AssertionError, subprocess.TimeoutExpired, json.JSONDecodeError) as e:
                    print(f"FAIL  {name}: {e}")
                    failed.append(name)
        finally:
            agent.stdin.close()
            try:
                agent.wait(timeout=30)
            except subprocess.TimeoutExpired:
                agent.kill()
                agent.wait()
    if failed:
        print(f"{len(failed)} of {len(cases)} failed: {', '.join(failed)}")
        return 1
    print(f"{group}: all {len(cases)} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
