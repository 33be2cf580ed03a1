#!/usr/bin/env python3
"""The real Linux desktop agent on an X display of the test's own (Xvfb)
with a tray host (trayer), driven as a person would: the window comes up
with its title and its tray icon; the code it hands out (through the tray
menu's "Copy code") pairs a real ostrel-client; the close box hides it and
a second start brings it back; "Generate new" asks first, No keeps the
code, Yes makes the old one fail and the new one pair; SIGTERM ends it with
status 0 and withdraws its DNS-SD announcement. Then a start in the tray at
1.5 scale in German, shown by a second start, ended by the tray's "Quit";
and the terminal agent where no display can be reached or with
"--terminal". Screenshots go to the build folder's screenshots/.

Everything runs in a network namespace with only loopback, with a private
system bus and avahi-daemon in it; it needs root.

Usage: desktop-test.py AGENT CLIENT SCREENSHOT-FOLDER
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from avahi_namespace import AvahiNamespace  # noqa: E402
from xsession import Session, wait_for  # noqa: E402

SKIP = 77
TITLE = "Ostrel Agent"
SERVICE = "_ostrelagent._tcp"
CODE = re.compile(r"^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$")


def main():
    agent, client, shots = sys.argv[1:4]
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    net = AvahiNamespace("desktop")
    try:
        with tempfile.TemporaryDirectory() as home:
            session = Session(prefix=net.prefix, logdir=home)
            try:
                Test(agent, client, shots, net, session, home).run()
            finally:
                session.close()
    finally:
        net.close()
    print("desktop agent: all passed")
    return 0


class Test:
    def __init__(self, agent, client, shots, net, session, home):
        self.agent, self.client, self.shots = agent, client, shots
        self.net, self.x = net, session
        # A private user, no session bus (the tray is the display's own),
        # the private system bus for the announcement.
        env = {k: v for k, v in session.env.items() if not k.startswith(("LC_", "DBUS_SESSION"))}
        self.env = net.env(dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data",
                                XDG_CONFIG_HOME=f"{home}/config", LANG="C", LANGUAGE="en"))

    def start(self, *args, env=None):
        return subprocess.Popen(self.net.prefix + [self.agent] + list(args), env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def hello(self, code):
        return subprocess.run(self.net.prefix + [self.client, "-c", code, "127.0.0.1", "hello"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)

    def window(self, viewable=True):
        return wait_for(lambda: self.x.find(TITLE, viewable), f"the window (viewable={viewable})")[0]

    def tray_icon(self):
        return wait_for(lambda: self.x.embedded_icons("ostrel-agent"), "the icon in the tray")[0]

    def tray_menu(self, *keys):
        """Opens the tray icon's menu and types keys into it."""
        self.x.click_center(self.tray_icon(), button=3)
        time.sleep(0.5)  # the menu grabs the keyboard as it opens
        for key in keys:
            self.x.key(key)

    def code(self, previous=None):
        """The code as the tray's "Copy code" hands it out; with previous,
        waits until it differs."""
        def copied():
            self.tray_menu("Down", "Return")
            time.sleep(0.3)
            text = self.x.clipboard()
            return text if text and text != previous else None
        text = wait_for(copied, "a code on the clipboard", 20)
        assert CODE.match(text), text
        return text

    def ended(self, proc, what):
        started = time.monotonic()
        rc = proc.wait(30)
        assert rc == 0, f"{what}: status {rc}: {proc.stdout.read().decode(errors='replace')}"
        return time.monotonic() - started

    def run(self):
        self.first_start_pairing_and_close()
        self.tray_start_at_one_and_a_half_in_german()
        self.terminal_without_display_or_on_request()

    def first_start_pairing_and_close(self):
        first = self.start()
        try:
            window = self.window()
            assert self.x.rect(window)[2] == 480, self.x.rect(window)
            self.tray_icon()
            code = self.code()
            assert self.hello(code).returncode == 0, "the shown code pairs"
            wait_for(lambda: self.net.announced(SERVICE) == [5033], "the announcement on 5033")
            self.x.screenshot(f"{self.shots}/qt-xvfb-96-en.png", self.x.rect(window))

            # The close box hides; the agent keeps serving; a second start
            # shows the window again and ends at once.
            self.x.delete_window(window)
            self.window(viewable=False)
            assert self.hello(code).returncode == 0, "hidden, it still serves"
            second = self.start()
            self.ended(second, "the second start")
            window = self.window()

            # "Generate new" from the keyboard: the toggle has the focus,
            # the copy button and "Generate new" follow.
            self.x.click_center(window)
            for key in ("Tab", "Tab"):
                self.x.key(key)
            self.x.key("space")
            wait_for(lambda: self.x.find("Bestätigen", True), "the confirmation")
            self.x.key("Return")  # the default answers No
            wait_for(lambda: not self.x.find("Bestätigen", True), "the confirmation to close")
            assert self.code() == code, "No keeps the code"
            # Back in the window, "Generate new" has the focus again.
            self.x.click_center(window)
            self.x.key("space")
            wait_for(lambda: self.x.find("Bestätigen", True), "the confirmation")
            self.x.key("j", "Alt_L")  # "&Ja"
            new = self.code(previous=code)
            refused = self.hello(code)
            assert refused.returncode == 2 and b"wrong pairing code?" in refused.stderr
            assert self.hello(new).returncode == 0, "the new code pairs"

            took = self.ended_by(first, signal.SIGTERM)
            print(f"SIGTERM: ended after {took:.2f} s")
            wait_for(lambda: self.net.announced(SERVICE) == [], "the announcement to go")
        finally:
            if first.poll() is None:
                first.kill()

    def ended_by(self, proc, signum):
        proc.send_signal(signum)
        return self.ended(proc, f"signal {signum}")

    def tray_start_at_one_and_a_half_in_german(self):
        self.x.set_dpi(144)
        env = dict(self.env, LANGUAGE="de")
        tray = self.start("/MINIMIZED", env=env)
        try:
            self.tray_icon()
            wait_for(lambda: self.net.announced(SERVICE) == [5033], "the announcement from the tray")
            assert not self.x.find(TITLE, True), "started in the tray"
            second = self.start("-minimized", env=env)
            self.ended(second, "the second start")
            window = self.window()
            assert self.x.rect(window)[2] == 720, self.x.rect(window)
            time.sleep(0.5)
            self.x.screenshot(f"{self.shots}/qt-xvfb-144-de.png", self.x.rect(window))
            # "Beenden", the last item of the tray's menu.
            self.tray_menu("Up", "Return")
            self.ended(tray, "Quit")
            wait_for(lambda: self.net.announced(SERVICE) == [], "the announcement to go")
        finally:
            if tray.poll() is None:
                tray.kill()
            self.x.set_dpi(96)

    def terminal_without_display_or_on_request(self):
        for args, display in (([], ":4242"), (["--terminal"], self.x.name)):
            proc = self.start(*args, env=dict(self.env, DISPLAY=display))
            try:
                out = b""
                while b"Pairing:" not in out:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    assert chunk, f"the agent ended: {out!r}"
                    out += chunk
                assert not self.x.find(TITLE), "no window"
                self.ended_by(proc, signal.SIGTERM)
            finally:
                if proc.poll() is None:
                    proc.kill()


if __name__ == "__main__":
    sys.exit(main())
