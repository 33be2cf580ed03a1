"""A network namespace with loopback and nothing else, holding a private
system bus and an avahi-daemon, for tests that run the agent and look at
what it announces. No multicast can leave the namespace; the daemon's
run-time folder is a tmpfs of its own (ip netns exec gives it a mount
namespace), so nothing meets a bus or daemon of the machine. Needs root.

The configurations are the ones tests/announce/dnssd-namespace-test.sh
uses, from this folder."""
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class AvahiNamespace:
    def __init__(self, tag):
        self.ns = f"ostrel-{tag}-{os.getpid()}"
        self.work = tempfile.mkdtemp(prefix=f"ostrel-{tag}-")
        self.procs = []
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        try:
            self._ip("link", "set", "lo", "up")
            self._ip("link", "set", "lo", "multicast", "on")
            self.bus = f"unix:path={self.work}/system_bus_socket"
            with open(f"{HERE}/system-bus.conf.in") as template, open(f"{self.work}/bus.conf", "w") as conf:
                conf.write(template.read().replace("@BUS_ADDRESS@", self.bus))
            shutil.copy(f"{HERE}/avahi-daemon.conf", f"{self.work}/avahi-daemon.conf")
            self._start(["dbus-daemon", f"--config-file={self.work}/bus.conf", "--nofork", "--nopidfile"], "dbus")
            self._wait(lambda: os.path.exists(f"{self.work}/system_bus_socket"), "the private system bus")
            self._start(["sh", "-c", 'mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot '
                         '--no-rlimits --no-proc-title -f "$1"', "avahi", f"{self.work}/avahi-daemon.conf"],
                        "avahi")
            self._wait(lambda: "Server startup complete" in self.log("avahi"), "avahi-daemon")
        except BaseException:
            self.close()
            raise

    @property
    def prefix(self):
        """What runs a program inside the namespace."""
        return ["ip", "netns", "exec", self.ns]

    def env(self, base):
        """base with the private system bus as the system bus, and, for a
        ThreadSanitizer build, the suppression of a report from inside
        libdbus (see tsan-libdbus.supp), as dnssd-fixture.sh has it."""
        tsan = base.get("TSAN_OPTIONS", "")
        tsan += (":" if tsan else "") + f"suppressions={HERE}/tsan-libdbus.supp"
        return dict(base, DBUS_SYSTEM_BUS_ADDRESS=self.bus, TSAN_OPTIONS=tsan)

    def announced(self, service):
        """The ports under which service (e.g. "_ostrelagent._tcp") is
        announced and resolved right now, sorted."""
        result = subprocess.run(self.prefix + ["avahi-browse", "-rpkt", service], env=self.env(os.environ),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=30)
        return sorted({int(line.split(";")[8]) for line in result.stdout.splitlines() if line.startswith("=")})

    def log(self, name):
        with open(f"{self.work}/{name}.log", errors="replace") as log:
            return log.read()

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
        subprocess.run(["ip", "netns", "del", self.ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)

    def _ip(self, *args):
        subprocess.run(["ip", "-n", self.ns] + list(args), check=True)

    def _start(self, argv, name):
        with open(f"{self.work}/{name}.log", "wb") as log:
            self.procs.append(subprocess.Popen(self.prefix + argv, stdout=log, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, env=self.env(os.environ)))

    def _wait(self, condition, what, timeout=10):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} did not start")
            time.sleep(0.05)
