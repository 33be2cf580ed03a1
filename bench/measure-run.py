#!/usr/bin/env python3
"""Timing of the agent's trace and ARP scan inside one connection, and of the
reference tools on the same paths; figures, not assertions. Everything runs
inside the client namespace of the test network (scripts/topology.sh), so
nothing leaves it. Called by bench/measure-bench.sh.

  measure-run.py trace  NS CLIENT PORT RUNS TARGET     -> JSON, one object per run
  measure-run.py arp    NS CLIENT PORT RUNS NETWORK    -> JSON, one object per run
  measure-run.py tool   NS RUNS KIND -- ARGV...        -> JSON: times (ms) and hosts found
  measure-run.py report DIR RUNS                       -> the report text from DIR's files

A run's time starts when its request line is written to ostrel-client (whose
handshake and key derivation are already done by then: a "hello" goes first)
and every line is stamped when it arrives.
"""
import json
import os
import re
import select
import statistics
import subprocess
import sys
import time

CODE = "2345-6789-ABCD"
ENV = dict(os.environ, LANG="C", LANGUAGE="", LC_ALL="", LC_MESSAGES="")
SILENT_WAIT_MS = 2000.0


class Session:
    """One ostrel-client connection fed request lines; lines come back stamped."""

    def __init__(self, ns, client, port):
        argv = ["ip", "netns", "exec", ns, client, "--json", "-c", CODE, "-p", port, "127.0.0.1", "-"]
        self.proc = subprocess.Popen(argv, env=ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""
        self.request({"id": "h", "cmd": "hello"}, 30)

    def line(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("no answer in time")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise RuntimeError("ostrel-client ended")
                self.buffer += chunk
        stamp = time.monotonic()
        text, self.buffer = self.buffer.split(b"\n", 1)
        return stamp, json.loads(text)

    def request(self, req, timeout):
        """Events of one request with their times in ms after the request was written."""
        start = time.monotonic()
        self.proc.stdin.write((json.dumps(req) + "\n").encode())
        self.proc.stdin.flush()
        deadline = start + timeout
        events = []
        while True:
            stamp, event = self.line(deadline)
            events.append(((stamp - start) * 1000.0, event))
            if event["event"] in ("done", "error", "hello"):
                return events

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def trace_runs(ns, client, port, runs, target):
    s = Session(ns, client, port)
    out = []
    try:
        for r in range(runs):
            events = s.request({"id": str(r + 1), "cmd": "trace", "host": target}, 120)
            out.append(trace_figures(events))
    finally:
        s.close()
    return out


def trace_figures(events):
    """Per hop: the time since the previous hop event (the first hop counts
    from the "target" event), the slowest probe, our overhead."""
    last = events[-1][1]
    if last["event"] != "done":
        raise RuntimeError(f"trace ended with {last}")
    previous = next(t for t, e in events if e["event"] == "target")
    hops, last_hop = [], previous
    for t, e in events:
        if e["event"] != "hop":
            continue
        rtts = [p["rtt"] for p in e["hop"]["probes"] if "rtt" in p]
        answered = len(rtts) == len(e["hop"]["probes"])
        slowest = max(rtts) if answered else SILENT_WAIT_MS
        hops.append(dict(ttl=e["hop"]["ttl"], gap=t - previous, slowest=slowest,
                         answered=answered, overhead=t - previous - slowest))
        previous = last_hop = t
    done = events[-1][0]
    target_at = next(t for t, e in events if e["event"] == "target")
    return dict(total=done, target=target_at, hops=hops, tail=done - last_hop,
                names=sum(1 for _, e in events if e["event"] == "name"))


def arp_runs(ns, client, port, runs, network):
    s = Session(ns, client, port)
    out = []
    try:
        for r in range(runs):
            # Every run starts from an empty neighbour table (permanent entries stay).
            subprocess.run(["ip", "netns", "exec", ns, "ip", "neigh", "flush", "dev", "lan0"], check=True)
            events = s.request({"id": str(r + 1), "cmd": "arp", "network": network}, 120)
            arp = [(t, e) for t, e in events if e["event"] == "arp"]
            if not arp or events[-1][1]["event"] != "done":
                raise RuntimeError(f"arp scan ended with {events[-1][1]}")
            t, e = arp[0]
            out.append(dict(total=t, done=events[-1][0],
                            entries=[(x["ip"], x["mac"], x["responds"]) for x in e["entries"]]))
    finally:
        s.close()
    return out


HOSTS = {
    "arp-scan": re.compile(r"^(\d+\.\d+\.\d+\.\d+)\s+([0-9a-f:]{17})", re.M),
    "fping": re.compile(r"^(\d+\.\d+\.\d+\.\d+)\s*$", re.M),
    "nmap": re.compile(r"^Host: (\d+\.\d+\.\d+\.\d+) .*Status: Up", re.M),
}


def tool_runs(ns, runs, kind, argv):
    times, hosts, sample = [], None, ""
    for _ in range(runs):
        subprocess.run(["ip", "netns", "exec", ns, "ip", "neigh", "flush", "dev", "lan0"], check=True)
        start = time.monotonic()
        done = subprocess.run(["ip", "netns", "exec", ns] + argv, env=ENV, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=300)
        times.append((time.monotonic() - start) * 1000.0)
        text = done.stdout.decode(errors="replace")
        sample = text
        if kind in HOSTS:
            hosts = sorted({m.group(1) for m in HOSTS[kind].finditer(text)},
                           key=lambda a: tuple(map(int, a.split("."))))
    return dict(argv=argv, times=times, hosts=hosts, sample=sample)


# ---------------------------------------------------------------- report

def med(values):
    return statistics.median(values) if values else float("nan")


def ms(value):
    return f"{value:9.1f} ms"


def report(results):
    lines = []
    add = lines.append
    runs = results["runs"]
    add(f"Measurement benchmarks in the test network; medians of {runs} runs (ms).")
    add("")
    trace = results["trace"]
    add("Trace 10.91.3.2 over the router chain (r1, silent r2, r3, target); ICMP, 3 probes, 2 s wait:")
    add("  request -> done, ours (one connection)        " + ms(med([r["total"] for r in trace])))
    bound = med([sum(h["slowest"] for h in r["hops"]) for r in trace])
    add("  bound: sum of each hop's slowest probe         " + ms(bound))
    add("  ours above the bound                           " + ms(med([r["total"] - sum(h["slowest"] for h in r["hops"]) for r in trace])))
    add("  request -> target event                        " + ms(med([r["target"] for r in trace])))
    add("  last hop event -> done (final wait for names)  " + ms(med([r["tail"] for r in trace])))
    add("  per hop: time since the previous event, slowest probe, our overhead:")
    worst_answering, silent_cost, through = 0.0, None, None
    for i, hop in enumerate(trace[0]["hops"]):
        gap = med([r["hops"][i]["gap"] for r in trace])
        slow = med([r["hops"][i]["slowest"] for r in trace])
        over = med([r["hops"][i]["overhead"] for r in trace])
        kind = "answering" if hop["answered"] else "silent (wait 2000 ms)"
        add(f"    hop {hop['ttl']}  {gap:9.1f}  {slow:8.3f}  overhead {over:8.1f}   {kind}")
        if hop["answered"]:
            worst_answering = max(worst_answering, over)
        else:
            silent_cost = gap
    if silent_cost is not None and trace[0]["hops"][0]["answered"]:
        # Robust against a late delivery of hop 1's event: from the target
        # event to hop 2's, less hop 1's slowest probe.
        through = med([r["hops"][0]["gap"] + r["hops"][1]["gap"] - r["hops"][0]["slowest"] for r in trace])
        add(f"  silent hop 2: hop 1 event -> hop 2 event {silent_cost:.1f} ms; target event -> hop 2 event"
            f" less hop 1's slowest probe {through:.1f} ms")
    add("  reference tools on the same path (whole run, wall time):")
    for name, t in results["trace_tools"].items():
        add(f"    {name:44s}" + ms(med(t["times"])))
    add("")
    names, nonames = results["names"], results["no_names"]
    add("Names overhead (the same trace):")
    add("  with PTR names from dnsmasq                    " + ms(med([r["total"] for r in names]))
        + f"   ({names[0]['names']} name events)")
    add("  no PTR records (NXDOMAIN at once)              " + ms(med([r["total"] for r in nonames]))
        + f"   ({nonames[0]['names']} name events)")
    names_over = med([r["total"] for r in names]) - med([r["total"] for r in nonames])
    add("  overhead of the names                          " + ms(names_over))
    add("  last hop -> done with names / without          "
        + f"{med([r['tail'] for r in names]):.1f} / {med([r['tail'] for r in nonames]):.1f} ms")
    add("")
    goals = []
    arp_goal = {"/24": 1700.0, "/20 on-link": 27000.0}
    same_hosts = {}
    about = {"/24": "lan0 10.92.0.1/24",
             "/20": "lan0 still a /24: the 15 other /24s have no route, their pings fail at once",
             "/20 on-link": "lan0 made 10.92.0.1/20: all 4094 addresses are resolved on lan0"}
    for net in ("/24", "/20", "/20 on-link"):
        ours = results["arp"][net]
        add(f"ARP sweep 10.92.0.0/{net[1:3]} ({about[net]}):")
        add("  LAN: .11 .12 answer, .13 drops pings, own .1, static entry .50")
        add("  ours, request -> arp event                     " + ms(med([r["total"] for r in ours])))
        responds = [ip for ip, _, yes in ours[0]["entries"] if yes]
        ours_ips = [ip for ip, _, _ in ours[0]["entries"]]
        add(f"    entries: {' '.join(ours_ips)}   (answering: {' '.join(responds)})")
        theirs = None
        for name, t in results["arp_tools"][net].items():
            add(f"  {name:46s}" + ms(med(t["times"])))
            if t["hosts"] is not None:
                add(f"    hosts: {' '.join(t['hosts']) or '-'}")
            if name.startswith("arp-scan"):
                theirs = t["hosts"]
        # arp-scan does not list this PC's own address nor static entries.
        own = {"10.92.0.1"} | {ip for ip, mac, _ in ours[0]["entries"] if mac == "02:00:00:00:00:50"}
        found = [ip for ip in ours_ips if ip not in own]
        same_hosts[net] = (found == theirs, found, theirs)
        add(f"  ours without own address and static entry: {' '.join(found)}; arp-scan: {' '.join(theirs or [])}"
            f" -> {'same' if found == theirs else 'DIFFERENT'}")
        add("")
    add("Goals:")

    def goal(text, ok):
        add(f"  [{'met ' if ok else 'MISS'}] {text}")
        goals.append(ok)

    if silent_cost is not None:
        cost = max(silent_cost, through or 0.0)
        goal(f"silent hop costs at most 1.02 x 2000 ms = 2040 ms: {cost:.1f} ms (the larger figure)", cost <= 2040)
    goal(f"overhead on an answering hop at most 5 ms above its slowest probe: worst {worst_answering:.1f} ms",
         worst_answering <= 5)
    for net, bound_ms in arp_goal.items():
        t = med([r["total"] for r in results["arp"][net]])
        goal(f"{net} sweep at most {bound_ms / 1000:g} s: {t / 1000:.2f} s", t <= bound_ms)
    for net in ("/24", "/20", "/20 on-link"):
        goal(f"{net} sweep finds the same hosts as arp-scan", same_hosts[net][0])
    return "\n".join(lines) + "\n"


def gather(folder, runs):
    """The pieces that measure-bench.sh wrote: our runs as JSON files, the
    tools' as lines of {"name", "result"} in the order they ran."""
    def load(name):
        with open(os.path.join(folder, name)) as f:
            return json.load(f)

    def tools(name):
        with open(os.path.join(folder, name)) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        return {row["name"]: row["result"] for row in rows}

    return dict(runs=runs, trace=load("trace.json"), names=load("trace.json"),
                no_names=load("trace-no-names.json"), trace_tools=tools("trace-tools.jsonl"),
                arp={"/24": load("arp-24.json"), "/20": load("arp-20.json"),
                     "/20 on-link": load("arp-20-on-link.json")},
                arp_tools={"/24": tools("arp-tools-24.jsonl"), "/20": tools("arp-tools-20.jsonl"),
                           "/20 on-link": tools("arp-tools-20-on-link.jsonl")})


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    a = sys.argv[2:]
    if mode == "trace":
        print(json.dumps(trace_runs(a[0], a[1], a[2], int(a[3]), a[4])))
    elif mode == "arp":
        print(json.dumps(arp_runs(a[0], a[1], a[2], int(a[3]), a[4])))
    elif mode == "tool":
        print(json.dumps(tool_runs(a[0], int(a[1]), a[2], a[a.index("--") + 1:])))
    elif mode == "report":
        sys.stdout.write(report(gather(a[0], int(a[1]))))
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
