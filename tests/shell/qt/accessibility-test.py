#!/usr/bin/env python3
"""The real Linux desktop agent as a screen reader hears it: its window on an
X display of the test's own, its accessibility tree read over AT-SPI on a
private session bus, in German and in English.

- the on/off switch is a check box named by its label, checked while on;
  flipping it with the screen reader's own action ("Toggle") switches the
  agent off and on, with a state-change event each time, and the status
  line's new text is announced (a name-change event);
- every address row's copy button is named with the address it copies;
- the pairing code and its two buttons sit in a group named "Kopplung" /
  "Pairing";
- the icon and the status dot are hidden (not showing); every control that
  takes the focus has a name.

Runs in a network namespace of its own (no route out, one LAN link for an
address row) with its own Xvfb and D-Bus; needs root, Debian's python3 with
python3-pyatspi, and at-spi2-core.

Usage: accessibility-test.py AGENT
"""
import os
import re
import subprocess
import sys
import tempfile
import time

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from xscreen import start_xvfb, wait_for  # noqa: E402

ADDRESS = "10.98.0.2"
TEXTS = {
    "de": {"switch": "Agent aktiv", "copy": "Kopieren", "new": "Neu erzeugen", "group": "Kopplung",
           "row": f"Kopieren: {ADDRESS}:5033", "ready": "bereit \u2013 wartet auf Ostrel", "off": "ausgeschaltet"},
    "en": {"switch": "Agent enabled", "copy": "Copy", "new": "Generate new", "group": "Pairing",
           "row": f"Copy: {ADDRESS}:5033", "ready": "ready \u2013 waiting for Ostrel", "off": "turned off"},
}
CODE = re.compile(r"^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$")
NAMESPACE_MARK = "OSTREL_A11Y_NAMESPACE"


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    agent = sys.argv[1]
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    try:
        subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"], check=True, stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        print("skipped: python3-pyatspi is missing")
        return SKIP
    if os.environ.get(NAMESPACE_MARK) != "1":
        # Everything below in a network namespace of its own: the agent's
        # port, its address row, and the buses' abstract sockets.
        os.environ[NAMESPACE_MARK] = "1"
        return subprocess.run(["unshare", "--net", "--", "/usr/bin/python3", os.path.abspath(__file__), agent]).returncode
    for command in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "peer0"],
                    ["ip", "addr", "add", f"{ADDRESS}/24", "dev", "lan0"],
                    ["ip", "link", "set", "lan0", "up"], ["ip", "link", "set", "peer0", "up"]):
        subprocess.run(command, check=True)
    with tempfile.TemporaryDirectory() as home:
        procs = []
        try:
            xvfb, display = start_xvfb([], ["-screen", "0", "1280x900x24"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            procs.append(xvfb)
            # The accessibility bus that the session bus starts puts its socket
            # under the home or runtime folder: the test's own.
            runtime = os.path.join(home, "run")
            os.makedirs(runtime, mode=0o700)
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={home}/bus",
                                    "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                                            XDG_CACHE_HOME=os.path.join(home, "cache")))
            procs.append(bus)
            address = bus.stdout.readline().decode().strip()
            expect(address, "the session bus did not start")
            # pyatspi finds the accessibility bus through these.
            os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
            for lang in ("de", "en"):
                check_language(agent, home, lang)
        finally:
            for proc in reversed(procs):
                proc.terminate()
                proc.wait()
    print("accessibility: all passed")
    return 0


def check_language(agent, home, lang):
    print(f"== {lang}")
    import pyatspi
    from gi.repository import GLib

    texts = TEXTS[lang]
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data-{lang}", XDG_CONFIG_HOME=f"{home}/config-{lang}",
               LANG="C", LANGUAGE=lang, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([agent], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        desktop = pyatspi.Registry.getDesktop(0)

        def application():
            for app in desktop:
                if app is not None and app.get_process_id() == proc.pid:
                    return app
            return None

        app = wait_for(application, "the agent on the accessibility bus", 30)
        # The tree is complete once the rows are built.
        wait_for(lambda: find(app, "push button", texts["row"]), "the address row's button", 30)
        nodes = list(walk(app))

        switch = find(app, "check box", texts["switch"])
        expect(switch, f"no check box named {texts['switch']!r}: {summary(nodes)}")
        expect(states(switch) >= {"checked", "focusable"}, f"switch states {states(switch)}")

        group = find(app, "panel", texts["group"])
        expect(group, f"no group named {texts['group']!r}")
        inside = list(walk(group))
        expect(any(n.getRoleName() == "label" and CODE.match(n.name or "") for n in inside), "the code is not in the group")
        for button in (texts["copy"], texts["new"]):
            expect(any(n.getRoleName() == "push button" and n.name == button for n in inside),
                   f"{button!r} is not in the group")

        expect(find(app, "label", texts["ready"]), "the status line is no label with the status as its name")
        images = [n for n in nodes if n.getRoleName() == "image"]
        expect(len(images) == 2 and not any("showing" in states(n) for n in images),
               f"the icon and the dot are read: {[(n.name, states(n)) for n in images]}")
        unnamed = [n.getRoleName() for n in nodes
                   if {"focusable", "showing"} <= states(n) and not (n.name or "").strip()]
        expect(not unnamed, f"controls without a name: {unnamed}")

        # Flipped with the screen reader's own action: off, then on again.
        events = []
        listener = lambda event: events.append((event.type, event.source.name if event.source else None,
                                                event.detail1))
        pyatspi.Registry.registerEventListener(listener, "object:state-changed:checked",
                                               "object:property-change:accessible-name")
        try:
            for on, status in ((0, texts["off"]), (1, texts["ready"])):
                events.clear()
                action = switch.queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
                expect("Toggle" in names, f"the switch's actions {names}")
                action.doAction(names.index("Toggle"))
                context = GLib.MainContext.default()

                def heard():
                    while context.pending():
                        context.iteration(False)
                    return (("object:state-changed:checked", texts["switch"], on) in events
                            and ("object:property-change:accessible-name", status, 0) in events)

                wait_for(heard, f"the switch's change to {on} and the status {status!r}", 30)
                expect(("checked" in states(switch)) == bool(on), f"switch states {states(switch)}")
                expect(find(app, "label", status), f"the status line does not read {status!r}")
                print(f"heard: switch {'on' if on else 'off'}, status {status!r}")
        finally:
            pyatspi.Registry.deregisterEventListener(listener, "object:state-changed:checked",
                                                     "object:property-change:accessible-name")
    finally:
        proc.terminate()
        proc.wait(30)


def walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from walk(child)


def find(root, role, name):
    return next((n for n in walk(root) if n.getRoleName() == role and n.name == name), None)


def states(node):
    import pyatspi
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def summary(nodes):
    # Roles and names, without the code.
    return [(n.getRoleName(), "(code)" if CODE.match(n.name or "") else n.name) for n in nodes]


if __name__ == "__main__":
    sys.exit(main())
