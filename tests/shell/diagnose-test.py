#!/usr/bin/env python3
"""ostrel-agent --diagnose against the real agent, as an ordinary user would
run it: in a network namespace with a LAN address, a private system bus and a
real avahi-daemon (tests/support/avahi_namespace.py), agent and diagnosis
running as the unprivileged user nobody with folders of their own.

Each case sets the PC up, runs the diagnosis (--json) and compares every
check's verdict and the exit status with its row in the table below:

- all ok;
- ICMP refused (the group range is per network namespace): a problem that
  does not block pairing;
- the agent holds another code than the stored one: the self-pairing fails;
- the agent switched off;
- no agent running;
- no avahi-daemon.

Also: the text report in German and English; the running agent tells its
state to no other user, and a process of another user that holds the
agent's name is not taken for the agent.

Needs root (namespaces, the other users); exits 77 (skip) without it.

Usage: diagnose-test.py AGENT
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from avahi_namespace import AvahiNamespace  # noqa: E402

SKIP = 77
USER = 65534  # nobody
OTHER = 65533  # another user of the same PC
CHECKS = ["agent", "pairing", "addresses", "dnssd", "icmp", "firewall"]
OK, PROBLEM, NOT = "ok", "problem", "not checked"
ALLOW_PING, REFUSE_PING = "0 2147483647", "1 0"

# case: verdict of each check in the order of CHECKS, exit status.
EXPECTED = {
    "all ok": ([OK, OK, OK, OK, OK, NOT], 0),
    "ICMP refused": ([OK, OK, OK, OK, PROBLEM, NOT], 0),
    "another code": ([OK, PROBLEM, OK, OK, OK, NOT], 1),
    "switched off": ([PROBLEM, NOT, NOT, NOT, OK, NOT], 1),
    "no agent": ([PROBLEM, NOT, NOT, NOT, OK, NOT], 1),
    "no avahi-daemon": ([OK, OK, OK, PROBLEM, OK, NOT], 1),
}


def main():
    agent = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: needs root for network namespaces and other users")
        return SKIP
    net = AvahiNamespace("diag")
    work = tempfile.mkdtemp(prefix="ostrel-diag-")
    try:
        return Test(agent, net, work).run()
    finally:
        net.close()
        shutil.rmtree(work, ignore_errors=True)


class Test:
    def __init__(self, agent, net, work):
        self.agent, self.net, self.work = agent, net, work
        self.proc = None
        # The private system bus's socket lies in the fixture's folder, which
        # the user must be able to pass through.
        os.chmod(net.work, 0o755)
        # A LAN link whose named end has an address: the one the phone would use.
        ip = ["ip", "-n", net.ns]
        subprocess.run(ip + ["link", "add", "lan0", "type", "veth", "peer", "name", "peer0"], check=True)
        subprocess.run(ip + ["addr", "add", "10.96.0.2/24", "dev", "lan0"], check=True)
        for link in ("lan0", "peer0"):
            subprocess.run(ip + ["link", "set", link, "up"], check=True)
        self.home = self.user_home("home")
        self.rows = []

    def user_home(self, name):
        home = os.path.join(self.work, name)
        os.makedirs(home)
        os.chmod(self.work, 0o755)
        os.chown(home, USER, USER)
        return home

    def env(self, home, lang="C"):
        env = self.net.env(dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data",
                                XDG_CONFIG_HOME=f"{home}/config", LANG=lang, LANGUAGE="", LC_ALL="",
                                LC_MESSAGES=""))
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def as_user(self, argv, uid=USER):
        return self.net.prefix + ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + argv

    def ping_range(self, value):
        subprocess.run(self.net.prefix + ["sysctl", "-q", "-w", f"net.ipv4.ping_group_range={value}"], check=True)

    # ---- the agent ----

    def start_agent(self, home=None):
        home = home or self.home
        self.proc = subprocess.Popen(self.as_user([self.agent, "--terminal"]), env=self.env(home),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait(lambda: "No agent" not in self.diagnose(home)[0][0]["text"] or self.proc.poll() is not None,
                  "the agent to start")
        assert self.proc.poll() is None, "the agent runs"

    def stop_agent(self, home=None):
        quit_ = subprocess.run(self.as_user([self.agent, "--quit"]), env=self.env(home or self.home),
                               stdin=subprocess.DEVNULL, timeout=30)
        assert quit_.returncode == 0, "--quit ends the agent"
        assert self.proc.wait(timeout=10) == 0
        self.proc = None

    @staticmethod
    def wait(condition, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"waited in vain for {what}")
            time.sleep(0.2)

    # ---- the diagnosis ----

    def diagnose(self, home=None, lang="C", json_form=True):
        argv = [self.agent, "--diagnose"] + (["--json"] if json_form else [])
        done = subprocess.run(self.as_user(argv), env=self.env(home or self.home, lang), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        out = done.stdout.decode()
        assert not done.stderr, f"nothing on standard error: {done.stderr!r}"
        if not json_form:
            return out, done.returncode
        return [json.loads(line) for line in out.splitlines()], done.returncode

    def case(self, name, **kwargs):
        checks, status = self.diagnose(**kwargs)
        verdicts = [check["verdict"] for check in checks]
        assert [check["check"] for check in checks] == CHECKS, [check["check"] for check in checks]
        self.rows.append((name, verdicts, status))
        want, want_status = EXPECTED[name]
        assert (verdicts, status) == (want, want_status), f"{name}: {verdicts} exit {status}\n{checks}"
        for check in checks:
            # A problem says what to do; every problem but ICMP blocks pairing.
            assert check["blocks"] == (check["verdict"] == PROBLEM and check["check"] != "icmp"), check
            assert check["verdict"] != PROBLEM or check["action"], check
        return {check["check"]: check for check in checks}

    # ---- the cases ----

    def run(self):
        self.ping_range(ALLOW_PING)
        # Another user's code files, for the agent that holds another code.
        other_home = self.user_home("other")
        self.start_agent(other_home)
        self.stop_agent(other_home)

        self.start_agent()
        found = self.case("all ok")
        assert "10.96.0.2:5033 (lan0)" in found["addresses"]["text"], found["addresses"]
        assert "5033" in found["agent"]["text"]
        assert "sudo nft list ruleset" in found["firewall"]["action"]
        self.reports()
        self.other_users_hear_nothing()

        self.ping_range(REFUSE_PING)
        found = self.case("ICMP refused")
        assert "ping_group_range" in found["icmp"]["action"]
        self.ping_range(ALLOW_PING)

        data = os.path.join(self.home, "data", "Ostrel Agent")
        config = os.path.join(self.home, "config", "Ostrel Agent")
        kept = {}
        for folder, name in ((data, "code.bin"), (config, "master.key")):
            with open(os.path.join(folder, name), "rb") as f:
                kept[(folder, name)] = f.read()
        shutil.copy(os.path.join(other_home, "data", "Ostrel Agent", "code.bin"), data)
        shutil.copy(os.path.join(other_home, "config", "Ostrel Agent", "master.key"), config)
        found = self.case("another code")
        assert "another code" in found["pairing"]["text"], found["pairing"]
        for (folder, name), content in kept.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)

        self.stop_agent()
        with open(os.path.join(config, "settings"), "w") as f:
            f.write("Enabled=0\n")
        self.start_agent()
        found = self.case("switched off")
        assert "switched off" in found["agent"]["text"], found["agent"]
        self.stop_agent()
        os.remove(os.path.join(config, "settings"))

        self.case("no agent")
        self.someone_else_holds_the_name()

        self.start_agent()
        self.net.procs[-1].terminate()  # the avahi-daemon
        self.net.procs[-1].wait()
        found = self.case("no avahi-daemon")
        assert "avahi-daemon" in found["dnssd"]["action"], found["dnssd"]
        self.stop_agent()

        print(f"{'case':<18}" + "".join(f"{check:<13}" for check in CHECKS) + "exit")
        for name, verdicts, status in self.rows:
            print(f"{name:<18}" + "".join(f"{verdict:<13}" for verdict in verdicts) + str(status))
        return 0

    def reports(self):
        """The text form in both languages: heading, verdicts, summary."""
        english, status = self.diagnose(json_form=False)
        assert status == 0
        lines = english.splitlines()
        assert lines[0] == "Ostrel Agent \u2013 diagnosis", lines
        assert lines[1].startswith("[ok]          Agent: Running for this user"), lines
        assert lines[-1] == "Nothing blocks pairing.", lines
        assert any(line.startswith("[not checked] Firewall: ") for line in lines), lines
        german, status = self.diagnose(lang="de_AT.UTF-8", json_form=False)
        assert status == 0
        lines = german.splitlines()
        assert lines[0] == "Ostrel Agent \u2013 Diagnose", lines
        assert lines[1].startswith("[ok]            Agent: L\u00e4uft f\u00fcr diesen Benutzer"), lines
        assert any(line.startswith("[nicht gepr\u00fcft] Firewall: ") for line in lines), lines
        assert lines[-1] == "Nichts verhindert die Kopplung.", lines
        print(english + german, end="")

    def other_users_hear_nothing(self):
        """Another user who asks the agent for its state gets no answer."""
        script = ("import socket,os\n"
                  f"s=socket.socket(socket.AF_UNIX)\ns.connect('\\0OstrelAgent.SingleInstance.{USER}')\n"
                  "s.settimeout(5)\n"
                  "try:\n  s.sendall(b's')\n  print(repr(s.recv(64)))\n"
                  "except (BrokenPipeError, ConnectionResetError):\n  print(repr(b''))\n")
        heard = subprocess.run(self.as_user(["python3", "-c", script], uid=OTHER), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
        assert heard.stdout.decode().strip() == "b''", (heard.stdout, heard.stderr)

    def someone_else_holds_the_name(self):
        """A process of another user that holds the agent's name and answers
        like it is no agent of this user."""
        script = ("import socket,sys\n"
                  f"s=socket.socket(socket.AF_UNIX)\ns.bind('\\0OstrelAgent.SingleInstance.{USER}')\n"
                  "s.listen(8)\nprint('ready',flush=True)\n"
                  "while True:\n  c,_=s.accept()\n"
                  "  try:\n    c.recv(1)\n    c.sendall(b'1 1 5033\\n')\n  except OSError:\n    pass\n"
                  "  c.close()\n")
        squatter = subprocess.Popen(self.as_user(["python3", "-c", script], uid=OTHER), stdout=subprocess.PIPE)
        try:
            assert squatter.stdout.readline().strip() == b"ready"
            checks, status = self.diagnose()
            assert checks[0]["verdict"] == PROBLEM and status == 1, checks[0]
        finally:
            squatter.kill()
            squatter.wait()


if __name__ == "__main__":
    sys.exit(main())
