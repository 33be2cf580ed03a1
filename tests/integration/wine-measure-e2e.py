#!/usr/bin/env python3
"""The Windows build's real measurements under Wine, in the test network of
scripts/topology.sh: ostrel-test-host.exe runs under Wine inside the client
namespace and the Linux ostrel-client drives it over TLS from the same
namespace. An IPv4 trace along the router chain, an ARP scan of the LAN, and an
IPv6 trace, which ends in "ICMP is not available" because Wine's
Icmp6CreateFile fails with error 120.

Wine sends ICMP and reads the neighbour table and the adapters in its
winedevice.exe service, which lives in the network namespace where the
prefix's wineserver started. So this test makes a prefix of its own, starts
its wineserver and wineboot inside the client namespace, and sends nothing
unless every process of that prefix (winedevice.exe above all) is in that
namespace. The server is ended and the prefix deleted on every way out.

It needs root (namespaces); without it, or without the Linux client, the test
is skipped. What Wine reports differently from Linux is printed as "note".

Usage: wine-measure-e2e.py WINE_RUN HOST_EXE CLIENT
  WINE_RUN  the build's wine-run (honours OSTREL_WINEPREFIX)
  HOST_EXE  ostrel-test-host.exe (run with "real")
  CLIENT    ostrel-client of the Linux build
"""
import json
import os
import runpy
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
# The Linux end-to-end test's helpers and checks.
m = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "measure-e2e.py")))

SKIP = m.SKIP
CODE = m.CODE
PORT = m.PORT
WINESERVER = "/usr/lib/wine/wineserver"
expect = m.expect


class Abort(Exception):
    """Stops the test before anything is sent."""


def on_signal(signum, _frame):
    raise KeyboardInterrupt(f"signal {signum}")


class Net(m.Net):
    def __init__(self):
        self.prefix = f"ow{os.getpid() % 10000}"

    @property
    def ns(self):
        return f"{self.prefix}-client"


def netns_id(net):
    out = subprocess.run(net.run(["readlink", "/proc/self/ns/net"]), stdout=subprocess.PIPE,
                         check=True)
    return out.stdout.decode().strip()


def prefix_processes(prefix):
    """(pid, command line, network namespace) of every process of the prefix."""
    want = b"WINEPREFIX=" + prefix.encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            found.append((int(pid), cmd, os.readlink(f"/proc/{pid}/ns/net")))
        except OSError:
            continue  # gone meanwhile, or not ours to read
    return found


def check_confined(prefix, ns_id, need_device=True):
    """Fails closed unless the prefix's processes, its winedevice.exe among them,
    all run in the test namespace."""
    procs = prefix_processes(prefix)
    devices = [p for p in procs if "winedevice.exe" in p[1]]
    if need_device and not devices:
        raise Abort(f"no winedevice.exe of the private prefix: {procs}")
    outside = [p for p in procs if p[2] != ns_id]
    if outside:
        raise Abort(f"processes of the private prefix outside {ns_id}: {outside}")
    return procs


class Wine:
    """A fresh prefix whose wineserver and services run inside the client namespace."""

    def __init__(self, net, wine_run):
        self.net, self.wine_run = net, wine_run
        self.tmp = tempfile.mkdtemp(prefix="ostrel-wine-")
        self.prefix = os.path.join(self.tmp, "prefix")
        os.mkdir(self.prefix)
        self.env = dict(m.ENV, WINEPREFIX=self.prefix, OSTREL_WINEPREFIX=self.prefix,
                        WINEDEBUG="-all")

    def start(self, ns_id):
        subprocess.run(self.net.run([WINESERVER, "-p"]), env=self.env, check=True)
        servers = [p for p in prefix_processes(self.prefix) if "wineserver" in p[1]]
        if not servers or any(p[2] != ns_id for p in servers):
            raise Abort(f"the private wineserver is not in {ns_id}: {servers}")
        # Into a file: the services that wineboot starts keep its output open
        # for as long as the server lives, so a pipe would never end.
        log = os.path.join(self.tmp, "wineboot.txt")
        with open(log, "wb") as f:
            rc = subprocess.run(self.net.run([self.wine_run, "wineboot", "--init"]),
                                env=self.env, timeout=180, stdout=f, stderr=f).returncode
        if rc != 0:
            with open(log, errors="replace") as f:
                raise Abort(f"wineboot failed ({rc}): {f.read()}")
        # wineboot returns once the prefix is made; its services may still be
        # on their way up.
        deadline = time.monotonic() + 60
        while not any("winedevice.exe" in p[1] for p in prefix_processes(self.prefix)):
            if time.monotonic() > deadline:
                raise Abort("winedevice.exe of the private prefix did not start")
            time.sleep(0.5)
        time.sleep(2)
        return check_confined(self.prefix, ns_id)

    def run(self, argv):
        """A short Wine program of this prefix inside the namespace, for its output."""
        out = subprocess.run(self.net.run([self.wine_run] + argv), env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        return out.stdout.decode(errors="replace").replace("\r", "")

    def close(self):
        subprocess.run(self.net.run([WINESERVER, "-k"]), env=self.env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while prefix_processes(self.prefix) and time.monotonic() < deadline:
            time.sleep(0.3)
        for pid, _, _ in prefix_processes(self.prefix):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


class Client(m.Client):
    """ostrel-client from the client namespace; the confinement is checked
    again before each request, since each may make Wine send probes."""

    def __init__(self, net, client, wine, ns_id):
        super().__init__(net, client)
        self.wine, self.ns_id = wine, ns_id

    def run(self, words):
        check_confined(self.wine.prefix, self.ns_id)
        return super().run(words)


def check_trace4(c):
    rc, events = c.run(["trace", "10.91.3.2"])
    m.check_chain(rc, events, "10.91.3.2", 4)


def check_trace6(c):
    rc, events = c.run(["trace", "fd91:3::2"])
    want = [{"event": "target", "id": "1", "host": "fd91:3::2", "address": "fd91:3::2"},
            {"event": "error", "id": "1",
             "message": "ICMP is not available on this PC (error 120)."}]
    expect(events == want, f"events {events}, expected {want}")
    expect(rc == 1, f"exit status {rc} after an error")


def check_english(c):
    # The agent's texts follow Wine's UI language, which follows LANG=C.
    m.check_error(*c.run(["trace", "a b"]), "Invalid target.")


def check_arp(c, own_mac, notes):
    rc, events = c.run(["arp", "10.92.0.0/24"])
    for e in events[0].get("entries", []) if events else []:
        print(f"      entry {json.dumps(e)}")
    # Every entry names the one adapter; Linux calls it lan0, Wine may not.
    name = m.check_arp(rc, events, m.LAN, own_mac, interface=None)
    if name != "lan0":
        notes.append(f"the LAN adapter is named {name!r}, not 'lan0'")


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    # An empty client path may arrive as no argument at all.
    wine_run, host, client = (sys.argv[1:] + [""])[:3]
    if os.geteuid() != 0:
        print("skipped: needs root for the network namespaces")
        return SKIP
    if not client or not os.access(client, os.X_OK):
        print("skipped: no Linux ostrel-client (OSTREL_NATIVE_CLIENT)")
        return SKIP
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, on_signal)
    failed, notes, cases = [], [], []
    with Net() as net:
        ns_id = netns_id(net)
        expect(ns_id != os.readlink("/proc/self/ns/net"), "the client namespace is this one")
        wine = Wine(net, wine_run)
        agent = None
        try:
            for pid, cmd, nsid in wine.start(ns_id):
                print(f"wine  {pid} {cmd} {nsid}")
            print(f"ok    every process of the private prefix is in {net.ns} ({ns_id})")
            locale = wine.run(["reg", "query", r"HKCU\Control Panel\International",
                               "/v", "LocaleName"])
            print(f"wine  user locale: {' '.join(locale.split()[-1:])}")

            check_confined(wine.prefix, ns_id)
            agent = subprocess.Popen(net.run([wine_run, host, PORT, CODE, "real"]), env=wine.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            first = m.Lines(agent).next(120)
            expect(first is not None and first.rstrip("\r") == f"listening {PORT}",
                   f"the host printed {first!r}")
            c = Client(net, client, wine, ns_id)
            link = subprocess.run(net.run(["ip", "-j", "link", "show", "lan0"]),
                                  stdout=subprocess.PIPE, check=True)
            own_mac = json.loads(link.stdout)[0]["address"]
            cases = [
                ("English texts", lambda: check_english(c)),
                ("IPv4 trace to 10.91.3.2", lambda: check_trace4(c)),
                ("ARP scan of 10.92.0.0/24", lambda: check_arp(c, own_mac, notes)),
                ("IPv6 trace ends in error 120", lambda: check_trace6(c)),
            ]
            for name, case in cases:
                try:
                    case()
                    print(f"ok    {name}")
                except (AssertionError, subprocess.TimeoutExpired, json.JSONDecodeError) as e:
                    print(f"FAIL  {name}: {e}")
                    failed.append(name)
            check_confined(wine.prefix, ns_id)
        except Abort as e:
            print(f"ABORT (nothing was probed after this): {e}")
            return 1
        finally:
            if agent:
                agent.stdin.close()
                try:
                    agent.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    agent.kill()
                    agent.wait()
            wine.close()
    for n in notes:
        print(f"note  {n}")
    if failed:
        print(f"{len(failed)} of {len(cases)} failed: {', '.join(failed)}")
        return 1
    print(f"wine measurements: all {len(cases)} passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
