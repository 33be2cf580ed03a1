#!/usr/bin/env python3
"""The terminal agent end to end, as a person uses it: it starts with private
folders, prints its code, pairs ostrel-client, takes typed commands through a
terminal, refuses the old code after "new", keeps its code over a restart,
hands a second start over to the first, stops cleanly on SIGTERM, ends at
the end of its input (also at a question) and when a start with --quit asks
it to.

It runs inside a network namespace of its own with only loopback (so port
5033 is free and nothing is announced anywhere); it needs root.

Usage: console-agent-test.py AGENT CLIENT
"""
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def main():
    agent, client = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    netns = f"ostrel-console-{os.getpid()}"
    subprocess.run(["ip", "netns", "add", netns], check=True)
    try:
        subprocess.run(["ip", "netns", "exec", netns, "ip", "link", "set", "lo", "up"], check=True)
        with tempfile.TemporaryDirectory() as home:
            return run(agent, client, netns, home)
    finally:
        subprocess.run(["ip", "netns", "del", netns])


class Agent:
    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        os.close(slave)
        self.buffer = b""

    def type(self, text):
        os.write(self.master, text.encode() + b"\n")

    def expect(self, pattern, timeout=15):
        """The first match of pattern in the output still unread."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern.encode())
        while True:
            match = regex.search(self.buffer)
            if match:
                self.buffer = self.buffer[match.end():]
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {pattern!r} in {self.buffer.decode(errors='replace')!r}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError(f"agent ended before {pattern!r}")
                self.buffer += chunk

    def end_input(self):
        """Closes the terminal: the agent reads the end of its input."""
        os.close(self.master)
        self.master = None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.master is not None:
            os.close(self.master)


def run(agent, client, netns, home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data",
               XDG_CONFIG_HOME=f"{home}/config", LANG="C", LANGUAGE="", LC_ALL="",
               LC_MESSAGES="", DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
    in_ns = ["ip", "netns", "exec", netns]

    def hello(code):
        return subprocess.run(in_ns + [client, "-c", code, "127.0.0.1", "hello"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)

    first = Agent(in_ns + [agent], env)
    try:
        code = first.expect(r"Pairing: (\w{4}-\w{4}-\w{4})").group(1).decode()
        first.expect(r"\(no IPv4 address\)")
        first.expect("Status: ready \u2013 waiting for Ostrel")
        first.expect(r"Commands: ")
        assert hello(code).returncode == 0, "the printed code pairs"
        assert hello(code.lower().replace("-", " ")).returncode == 0, "typed loosely"

        # A second start hands over to the first and ends.
        second = subprocess.run(in_ns + [agent], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, timeout=30)
        assert second.returncode == 0
        assert b"already running" in second.stdout
        first.expect(r"Pairing: " + code)

        # "new" asks first; no is the default.
        first.type("new")
        first.expect(r"Generate a new code\? .*\[y/N\]")
        first.type("")
        first.type("code")
        first.expect(r"Pairing: " + code)
        first.type("new")
        first.expect(r"\[y/N\]")
        first.type("y")
        new_code = first.expect(r"Pairing: (\w{4}-\w{4}-\w{4})").group(1).decode()
        assert new_code != code
        refused = hello(code)
        assert refused.returncode == 2 and b"wrong pairing code?" in refused.stderr
        assert hello(new_code).returncode == 0

        first.type("off")
        first.expect(r"Status: turned off")
        assert hello(new_code).returncode == 2, "switched off, nobody listens"
        first.type("on")
        first.expect(r"Status: ready")
        assert hello(new_code).returncode == 0

        started = time.monotonic()
        first.proc.send_signal(signal.SIGTERM)
        assert first.proc.wait(timeout=30) == 0, "SIGTERM ends the agent cleanly"
        print(f"stopped {time.monotonic() - started:.2f} s after SIGTERM")
    finally:
        first.close()

    # A restart keeps the stored code and the switch; "quit" ends it.
    again = Agent(in_ns + [agent], env)
    try:
        again.expect(r"Pairing: " + new_code)
        again.expect(r"Status: ready")
        again.type("quit")
        assert again.proc.wait(timeout=30) == 0
    finally:
        again.close()

    # The end of typed input ends the agent, also while it asks whether to
    # make a new code: that counts as no.
    for typed in ([], ["new"]):
        ended = Agent(in_ns + [agent], env)
        try:
            ended.expect(r"Pairing: " + new_code)
            ended.expect(r"Commands: ")
            for line in typed:
                ended.type(line)
            if typed:
                ended.expect(r"\[y/N\]")
            ended.end_input()
            assert ended.proc.wait(timeout=30) == 0, f"end of input after {typed}"
        finally:
            ended.close()

    # --quit ends the running agent and returns once it has gone; with none
    # running it returns at once.
    last = Agent(in_ns + [agent], env)
    try:
        last.expect(r"Pairing: " + new_code)
        last.expect(r"Status: ready")
        quit = subprocess.run(in_ns + [agent, "--quit"], env=env, stdin=subprocess.DEVNULL, timeout=30)
        assert quit.returncode == 0
        assert last.proc.wait(timeout=10) == 0
        assert subprocess.run(in_ns + [agent, "--quit"], env=env, timeout=30).returncode == 0
    finally:
        last.close()
    print("terminal agent: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
