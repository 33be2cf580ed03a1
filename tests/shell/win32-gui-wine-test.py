#!/usr/bin/env python3
"""The Windows agent's window under Wine, on an X server of the test's own,
driven from outside by ostrel-gui-probe.exe and paired with the Linux
ostrel-client, as a user would use it:

- German and English captions by the language of the Wine process (the
  string table's texts, as the probe reads them in that language, and one
  text as the user reads it in each); the one-line texts that may be too
  long end in "…", the long ones wrap; every control of the window's table
  where the layout of the texts it shows, measured in the window's fonts,
  puts it at 96 and at 144 DPI, the address rows included, also after a move
  to a monitor of another DPI; the order of Tab; the dot, the switch (its
  track filling its 50 x 20, its thumb 12 px across, both scaled) and the
  port note in their colours and shapes (read from the screen); screenshots
  of each as PNG in the output folder;
- the code it shows pairs a client, a measurement shows the last-request
  line; the close box hides the window while that client is still served;
  a second start (of it or of ostrel-agent-cli.exe) shows it again, restored
  when minimized, and ends with 0;
- "Copy" puts the code on the clipboard with its feedback; "Generate new"
  answered No (by the button and by Enter) changes nothing, answered Yes
  drops the client, refuses the old code and pairs the new one;
- Space on the toggle stops the server and shows "–"; the tray icon's left
  click shows the window, its right click opens the menu, "Quit" ends the
  program with 0;
- with port 5033 held by another listener the port note shows and the rows
  read 5034; the end of the logon session ends the program with 0;
- "/MINIMIZED" starts hidden with the agent serving, "-Minimized" of a second
  start shows it; "/quit" of a later start (the uninstaller's) ends it with 0
  and itself returns 0 once it has;
- what a screen reader asks of each control (Active Accessibility, from
  another process) in German and English: the switch is a check button named
  by its label with its checked state, the rows' copy buttons are named with
  their address, the icon and the dot are invisible pictures, the code and
  its buttons are inside the "Pairing" group, every tab stop has a name;
  flipping the switch raises a state change on it and a name change and a
  live-region change on the status line;
- with a high-contrast colour scheme in the prefix's registry, the window is
  drawn in the scheme's colours (screenshot);
- "--help" and "--version" show their text in a message box and end with 0
  when it is closed, an unknown argument beside them ignored.

Runs in a network namespace of its own (see wine_gui_stage.py); needs root.

Usage: win32-gui-wine-test.py AGENT_EXE PROBE_EXE CLIENT OUTDIR
"""
import json
import os
import re
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_gui_stage import ENGLISH, GERMAN, LINKS, Stage, wait_for  # noqa: E402

SKIP = 77

# The controls, by their names in the window's table (shell/MainForm.Style.h);
# row I's parts are "rowAddress<I>", "btnCopyAddress<I>", "lblAddress<I>" and
# "lblInterface<I>".
def row_part(row, part):
    return f"{part}{row}"


# Active Accessibility: roles, states, events.
ROLE_GRAPHIC, ROLE_CHECKBUTTON = 0x28, 0x2C
STATE_CHECKED, STATE_INVISIBLE, STATE_FOCUSABLE = 0x10, 0x8000, 0x100000
EVENT_STATECHANGE, EVENT_NAMECHANGE, EVENT_LIVEREGIONCHANGED = 0x800A, 0x800C, 0x8019
# Static controls' styles.
SS_TYPEMASK, SS_LEFT, SS_LEFTNOWORDWRAP, SS_ENDELLIPSIS = 0x1F, 0x0, 0xC, 0x4000
# A high-contrast scheme with a black ground, as the registry holds it.
HIGH_CONTRAST_BLACK = {"Window": (0, 0, 0), "WindowText": (255, 255, 255), "GrayText": (63, 242, 63),
                       "Hilight": (26, 235, 255), "HilightText": (0, 0, 0), "ButtonFace": (0, 0, 0),
                       "ButtonText": (255, 255, 255), "ButtonShadow": (255, 255, 255),
                       "ButtonHilight": (255, 255, 255)}


VK_SPACE, VK_RETURN, VK_ESCAPE, VK_UP = 0x20, 0x0D, 0x1B, 0x26

# Each caption and the key of its text in the string table.
CAPTIONS = {
    "lblTitle": "TextProductName",
    "lblEnabled": "TextAgentEnabled",
    "lblNameCaption": "TextNetworkName",
    "lblAddrCaption": "TextAddress",
    "btnCopyCode": "TextCopy",
    "btnNewCode": "TextGenerateNew",
    "lblHint": "TextPairingHint",
    "chkAutostart": "TextLaunchAtLogin",
    "lblFooter": "TextAgentInfo",
}
# The other texts the test reads, by their keys.
KEYS = sorted(set(CAPTIONS.values()) | {
    "TextPairing", "TextCopied", "TextStatusReady", "TextStatusConnected", "TextStatusOff", "TextLastRequest",
    "TextPortInUse", "TextConfirmNewCode", "TextCopyAddressName", "TextCopyCode", "TextShowWindow", "TextQuit"})
# One text as the user reads it in each language: the string table the
# probe reports is the one the test expects.
ENABLED = {"en": "Agent enabled", "de": "Agent aktiv"}
# One-line texts that can be longer than their place end in "…": the status,
# the name on the network, the last request, the interface names.
ELLIPSIS = {"lblStatus", "lblName", "lblLastRequest"}
COLOURS = {"off": (0xA0, 0xA0, 0xA0), "ready": (0x4C, 0xAF, 0x50), "connected": (0x1F, 0x8A, 0xD9),
           "toggle": (0x13, 0x8C, 0x96), "thumb": (0xFF, 0xFF, 0xFF), "note": (0xF8, 0x61, 0x1A)}
LOCALES = {"en": ENGLISH, "de": GERMAN}


def fill(text, value):
    """A text of the string table with its placeholder filled."""
    return text.replace("%s", str(value)).replace("%d", str(value))


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class Window:
    """The agent's window as the probe sees it."""

    def __init__(self, stage, probe, lang):
        self.stage, self.probe, self.lang = stage, probe, lang
        self.t = json.loads(self.ok("texts", *KEYS))
        expect(self.t["TextAgentEnabled"] == ENABLED[lang], f"{lang}: the string table says {self.t['TextAgentEnabled']!r}")
        self.status = {"ready": self.t["TextStatusReady"], "one": fill(self.t["TextStatusConnected"], 1),
                       "off": self.t["TextStatusOff"]}

    def call(self, *args, timeout=60):
        return self.stage.wine([self.probe] + [str(a) for a in args], lang=LOCALES[self.lang], timeout=timeout)

    def ok(self, *args):
        status, out = self.call(*args)
        expect(status == 0, f"probe {' '.join(map(str, args))}: {out.strip()}")
        return out

    def dump(self):
        status, out = self.call("dump")
        return json.loads(out) if status == 0 else None

    def text(self, control, dump=None):
        dump = dump or self.dump()
        return dump["controls"][control]["text"] if dump else None

    def visible(self, control, dump):
        entry = dump["controls"].get(control)
        return bool(entry and entry["visible"])

    def screen(self, control, dump):
        return dump["controls"][control]["screen"]

    def wait_text(self, control, want, timeout=15):
        return wait_for(lambda: (d := self.dump()) and self.text(control, d) == want and d,
                        f"control {control} to read {want!r}", timeout)

    def rows(self, dump):
        found = []
        while row_part(len(found), "rowAddress") in dump["controls"]:
            i = len(found)
            found.append((self.text(row_part(i, "lblAddress"), dump), self.text(row_part(i, "lblInterface"), dump)))
        return found

    def dot(self, dump):
        x, y, w, h = self.screen("shpStatus", dump)
        return self.stage.pixel(x + w // 2, y + h // 2)

    def thumb(self, dump, dpi):
        """The switch's thumb (left, top, width, height) in the control, read
        from the screen along the middle row and the thumb's middle column,
        inside the frame and the focus ring."""
        x, y, w, h = self.screen("tglEnabled", dump)
        track = self.stage.pixel(x + w // 2, y + h // 2)
        line = max(1, (dpi + 48) // 96)
        edge = 2 * line + 1

        def differs(px, py):
            return sum(abs(a - b) for a, b in zip(self.stage.pixel(x + px, y + py), track)) > 90

        across = [px for px in range(edge, w - edge) if differs(px, h // 2)]
        expect(across, "no thumb in the switch")
        middle = (across[0] + across[-1]) // 2
        down = [py for py in range(edge, h - edge) if differs(middle, py)]
        return across[0], down[0], across[-1] - across[0] + 1, down[-1] - down[0] + 1

    def layout(self, dpi):
        status, out = self.call("layout", dpi)
        print(out.strip())
        expect(status == 0, f"layout at {dpi} DPI differs")
        measured = out.split("measured: ")[1].split(",")
        return int(measured[1].split()[1])  # the text line

    def shot(self, name, dump, margin=12):
        x, y, w, h = dump["frame"]
        path = os.path.join(self.stage.workdir, name)
        self.stage.screenshot(path, (x - margin, y - margin, w + 2 * margin, h + 2 * margin))
        print(f"screenshot {path}")


class Session:
    """A paired ostrel-client that stays connected: request lines in, event
    lines out."""

    def __init__(self, stage, client, code, port=5033):
        self.proc = stage.popen([client, "--json", "-c", code, "-p", str(port), "127.0.0.1", "-"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.count = 0

    def hello(self, timeout=15):
        """The agent's answer to "hello", or None when the connection is gone."""
        self.count += 1
        try:
            self.proc.stdin.write(b'{"id":"%d","cmd":"hello"}\n' % self.count)
            self.proc.stdin.flush()
        except BrokenPipeError:
            return None
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b""
        return json.loads(line) if line else None

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=15)


def pair(stage, client, code, port=5033):
    return stage.run([client, "-c", code, "-p", str(port), "127.0.0.1", "hello"], stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, timeout=60).returncode


def check_captions(window, dump):
    """The captions of the string table in the window's language; one-line
    texts that may not fit end in an ellipsis, wrapped ones wrap."""
    t = window.t
    for control, key in CAPTIONS.items():
        got = window.text(control, dump)
        expect(got == t[key], f"{window.lang}: {control} reads {got!r}, not {t[key]!r}")
    expect(window.text("grpPairing", dump) == f" {t['TextPairing']} ", "the pairing group's caption")
    expect(dump["caption"] == t["TextProductName"], f"caption {dump['caption']!r}")
    for name, control in dump["controls"].items():
        if name.startswith("lbl") and not name.startswith("lblAddress"):
            style = control["style"]
            ellipsis = name in ELLIPSIS or name.startswith("lblInterface")
            expect(bool(style & SS_ENDELLIPSIS) == ellipsis, f"{name}: ellipsis {bool(style & SS_ENDELLIPSIS)}")
            if name in ("lblHint", "lblFooter", "lblPortNote", "lblIcmpNote"):
                expect(style & SS_TYPEMASK == SS_LEFT, f"{name} does not wrap")
    # German (Austria) is 0x0C07; English 0x0409.
    want_language = 0x0C07 if window.lang == "de" else 0x0409
    expect(dump["uilanguage"] == want_language, f"UI language {dump['uilanguage']:#06x}")


def check_screen_reader(window, dump, switch_on=True):
    """What a screen reader gets for each control, as another process asks
    for it."""
    access = json.loads(window.ok("access"))
    t = window.t
    switch = access["tglEnabled"]
    expect(switch["name"] == t["TextAgentEnabled"] and switch["role"] == ROLE_CHECKBUTTON,
           f"the switch reads {switch}")
    expect(bool(switch["state"] & STATE_CHECKED) == switch_on, f"the switch's state {switch['state']:#x}")
    for row, (address, _) in enumerate(window.rows(dump)):
        button = access[row_part(row, "btnCopyAddress")]
        expect(button["name"] == fill(t["TextCopyAddressName"], address), f"row {row}'s button reads {button}")
        expect(window.text(row_part(row, "btnCopyAddress"), dump) == t["TextCopy"], "the row's caption changed")
    for picture in ("imgIcon", "shpStatus"):
        entry = access[picture]
        expect(entry["role"] == ROLE_GRAPHIC and entry["state"] & STATE_INVISIBLE
               and not entry["state"] & STATE_FOCUSABLE, f"{picture} is read: {entry}")
    expect(access["grpPairing"]["name"] == t["TextPairing"], f"the group reads {access['grpPairing']}")
    parent = {name: c["parent"] for name, c in dump["controls"].items()}
    for control in ("lblCode", "lblHint", "pnlCodeButtons"):
        expect(parent[control] == "grpPairing", f"{control} is not inside the group")
    for button in ("btnCopyCode", "btnNewCode"):
        expect(parent[parent[button]] == "grpPairing", f"{button} is not inside the group")
    unnamed = [name for name in dump["taborder"] if not access[name]["name"].strip()]
    expect(not unnamed, f"tab stops without a name: {unnamed}")
    expect(access["lblStatus"]["name"] == window.text("lblStatus", dump), "the status line's name")


def check_switch(window, dump, dpi):
    """The switch fills its 50 x 20 (scaled), its track in the teal of "on",
    its white thumb 12 px (scaled) across, 4 px inside the track's right end."""
    x, y, w, h = window.screen("tglEnabled", dump)
    scale = dpi / 96
    expect((w, h) == (round(50 * scale), round(20 * scale)), f"the switch is {w} x {h}")
    expect(window.stage.pixel(x + w // 4, y + h // 2) == COLOURS["toggle"], "the toggle's track when on")
    expect(window.stage.pixel(x + 1, y + h // 2) == COLOURS["toggle"], "the track does not fill the switch")
    left, top, size_x, size_y = window.thumb(dump, dpi)
    size, gap = round(12 * scale), round(4 * scale)
    expect((size_x, size_y) == (size, size), f"the thumb is {size_x} x {size_y} at {dpi} DPI, not {size}")
    expect((left, top) == (w - gap - size, gap), f"the thumb stands at {left}, {top} at {dpi} DPI")


def start(stage, agent, lang, *args):
    proc = stage.start_wine([agent] + list(args), lang=LOCALES[lang])
    return proc


def wait_exit(proc, timeout, what):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{what}: the agent still runs") from None


def tray_quit(window, proc):
    """Quit from the tray menu: a right click on the icon, Up to the last item,
    Enter."""
    window.ok("tray-click", "right")
    window.ok("menu", 10000)
    window.ok("menu-key", VK_UP, VK_RETURN)
    expect(wait_exit(proc, 30, "Quit") == 0, "Quit ends with 0")


def everyday_use(stage, agent, probe, client):
    """96 DPI, English: the user paths from the first start to Quit."""
    print("== 96 DPI, English: first start, pairing, close box, second start, copy, new code, toggle, tray")
    window = Window(stage, probe, "en")
    stage.reset_user_state()
    # A made-up code: the screenshots (one is in the README) show no real one.
    window.ok("save-code", "ABCDEFGHJKMN")
    proc = start(stage, agent, "en")
    window.ok("wait", "visible", 60000)
    s, t = window.status, window.t
    dump = window.wait_text("lblStatus", s["ready"], 60)
    expect(window.text("lblCode", dump) == "ABCD-EFGH-JKMN", "the stored code is not shown")
    check_captions(window, dump)
    rows = wait_for(lambda: (d := window.dump()) and len(window.rows(d)) == len(LINKS) and window.rows(d),
                    "the address rows", 20)
    want_rows = {(address.split("/")[0] + ":5033", name) for name, address in LINKS}
    expect(set(rows) == want_rows, f"rows {rows}")
    check_screen_reader(window, window.dump())
    tab_order = window.dump()["taborder"]
    want_order = (["tglEnabled"] + [row_part(i, "btnCopyAddress") for i in range(len(LINKS))]
                  + ["btnCopyCode", "btnNewCode", "chkAutostart"])
    expect(tab_order == want_order, f"Tab walks {tab_order}")
    text_line = window.layout(96)
    # Moved to a monitor of 144 DPI and back: fonts, rows and places follow.
    window.ok("dpi", 144)
    window.layout(144)
    window.ok("dpi", 96)
    window.layout(96)
    dump = window.dump()
    expect(window.dot(dump) == COLOURS["ready"], f"ready dot {window.dot(dump)}")
    check_switch(window, dump, 96)
    window.shot("window-96-en.png", dump)

    # Pairing with the code the window shows.
    code = window.text("lblCode", dump)
    expect(len(code) == 14 and code[4] == code[9] == "-", f"code {code!r}")
    session = Session(stage, client, code)
    answer = session.hello()
    expect(answer and answer.get("event") == "hello", f"hello answered {answer}")
    dump = window.wait_text("lblStatus", s["one"])
    expect(window.dot(dump) == COLOURS["connected"], f"connected dot {window.dot(dump)}")

    # A measurement shows the last-request line below the check box. (Its
    # pings stay inside the stage: Wine sends them from the namespace.)
    network = LINKS[0][1].rsplit(".", 1)[0] + ".0/30"
    stage.run([client, "-c", code, "127.0.0.1", "arp", network], stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL, timeout=120)
    dump = window.wait_text("lblLastRequest", fill(t["TextLastRequest"], network))
    expect(window.visible("lblLastRequest", dump), "the last-request line is hidden")
    window.layout(96)

    # The close box hides; the client is still served.
    window.ok("close")
    window.ok("wait", "hidden", 10000)
    time.sleep(1)
    expect(proc.poll() is None, "the close box ended the agent")
    expect((session.hello() or {}).get("event") == "hello", "a client is served while the window is hidden")

    # A second start shows the window and ends with 0; so does a start of
    # the console agent.
    status, _ = stage.wine([agent], lang=ENGLISH, timeout=60)
    expect(status == 0, f"second start ended with {status}")
    window.ok("wait", "visible", 10000)
    window.ok("close")
    window.ok("wait", "hidden", 10000)
    status, out = stage.wine([os.path.join(os.path.dirname(agent), "ostrel-agent-cli.exe")], timeout=60)
    expect(status == 0 and "already" in out, f"the console agent as second start: {status} {out!r}")
    window.ok("wait", "visible", 10000)
    # Minimized, it comes back restored.
    window.ok("minimize")
    wait_for(lambda: window.dump()["iconic"], "the window to minimize", 10)
    status, _ = stage.wine([agent], lang=ENGLISH, timeout=60)
    expect(status == 0, f"second start ended with {status}")
    wait_for(lambda: (d := window.dump()) and d["visible"] and not d["iconic"], "the window to come back", 10)

    # Copy: the clipboard, the feedback and its end.
    copied = t["TextCopied"] + " \u2713"
    window.ok("click", "btnCopyCode")
    window.wait_text("btnCopyCode", copied, 5)
    expect(window.ok("clipboard").strip() == code, "the code on the clipboard")
    window.wait_text("btnCopyCode", t["TextCopy"], 5)
    window.ok("click", row_part(0, "btnCopyAddress"))
    dump = window.wait_text(row_part(0, "btnCopyAddress"), copied, 5)
    expect(window.ok("clipboard").strip() == window.rows(dump)[0][0], "the address on the clipboard")
    window.wait_text("btnCopyCode", t["TextCopy"], 1)

    # "Generate new" answered No, by the button and by Enter.
    for answer in ("no", "enter"):
        window.ok("click", "btnNewCode")
        out = window.ok("confirm", answer, 15000)
        expect(t["TextConfirmNewCode"] in out, f"the question: {out}")
        expect("default: no" in out and "focus: no" in out, f"No is the default: {out}")
        time.sleep(1)
        expect(window.text("lblCode") == code, f"answered {answer}: the code changed")
        expect((session.hello() or {}).get("event") == "hello", f"answered {answer}: the client was dropped")

    # Answered Yes: the client drops, the old code is refused, the new pairs.
    window.ok("click", "btnNewCode")
    window.ok("confirm", "yes", 15000)
    dump = wait_for(lambda: (d := window.dump()) and window.text("lblCode", d) != code and d, "a new code", 30)
    new_code = window.text("lblCode", dump)
    expect(session.hello() is None, "the client survived a new code")
    session.close()
    window.wait_text("lblStatus", s["ready"], 30)
    expect(pair(stage, client, code) == 2, "the old code still pairs")
    expect(pair(stage, client, new_code) == 0, "the new code does not pair")

    # Space on the toggle: off, "–", grey; a click: on again.
    window.ok("key", "tglEnabled", VK_SPACE)
    dump = window.wait_text("lblStatus", s["off"])
    dump = wait_for(lambda: (d := window.dump()) and not window.rows(d) and d, "the rows to go", 10)
    expect(window.visible("lblNoAddress", dump) and window.text("lblNoAddress", dump) == "\u2013",
           "the address panel shows \u2013")
    expect(window.dot(dump) == COLOURS["off"], f"off dot {window.dot(dump)}")
    expect(not stage.listening(5033), "still listening after the toggle went off")
    window.shot("window-96-en-off.png", dump)
    check_screen_reader(window, dump, switch_on=False)
    # Clicked on again: a screen reader hears the switch's new state and the
    # new status.
    events = json.loads(window.ok("events", "tglEnabled", 4000))
    window.wait_text("lblStatus", s["ready"], 30)
    heard = {(e["event"], e["name"]) for e in events}
    expect((EVENT_STATECHANGE, "tglEnabled") in heard, f"no state change of the switch: {events}")
    expect(any(e["event"] == EVENT_STATECHANGE and e["name"] == "tglEnabled" and e["now"]["state"] & STATE_CHECKED
               for e in events), f"the switch is not checked after its change: {events}")
    for event in (EVENT_NAMECHANGE, EVENT_LIVEREGIONCHANGED):
        expect(any(e["event"] == event and e["name"] == "lblStatus" and e["now"]["name"] == s["ready"] for e in events),
               f"the new status is not announced ({event:#x}): {events}")
    expect(pair(stage, client, new_code) == 0, "no pairing after the toggle went on")

    # The tray icon: left click shows the hidden window, right click opens
    # the menu; "Quit" from it ends the program.
    window.ok("close")
    window.ok("wait", "hidden", 10000)
    window.ok("tray-click", "left")
    window.ok("wait", "visible", 10000)
    window.ok("tray-click", "right")
    window.ok("menu", 10000)
    time.sleep(0.5)
    stage.screenshot(os.path.join(stage.workdir, "tray-menu-96-en.png"), (0, 0, 640, 300))
    window.ok("menu-key", VK_ESCAPE)
    tray_quit(window, proc)
    expect(not stage.listening(5033), "listening after Quit")
    return text_line


def port_taken(stage, agent, probe, client, text_line_96):
    """144 DPI, German: port 5033 held by another listener; end of session."""
    print("== 144 DPI, German: the port note, the rows on 5034, the end of the logon session")
    window = Window(stage, probe, "de")
    stage.reset_user_state()
    holder = stage.popen(["python3", "-c", "import socket, time\n"
                          "s = socket.socket(socket.AF_INET6)\n"
                          "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                          "s.bind(('::', 5033)); s.listen(); print('held', flush=True); time.sleep(600)"],
                         stdout=subprocess.PIPE)
    expect(holder.stdout.readline().strip() == b"held", "could not hold port 5033")
    try:
        proc = start(stage, agent, "de")
        window.ok("wait", "visible", 60000)
        dump = window.wait_text("lblStatus", window.status["ready"], 60)
        check_captions(window, dump)
        dump = window.wait_text("lblPortNote", fill(window.t["TextPortInUse"], 5034))
        expect(window.visible("lblPortNote", dump), "the port note is hidden")
        rows = wait_for(lambda: (d := window.dump()) and len(window.rows(d)) == len(LINKS) and window.rows(d),
                        "the address rows", 20)
        expect(all(address.endswith(":5034") for address, _ in rows), f"rows {rows}")
        text_line = window.layout(144)
        expect(abs(text_line - text_line_96 * 1.5) <= 2, f"text line {text_line} at 144 DPI, {text_line_96} at 96")
        dump = window.dump()
        check_switch(window, dump, 144)
        note = window.screen("lblPortNote", dump)
        expect(COLOURS["note"] in stage.pixels(note), "the port note is not in its colour")
        window.shot("window-144-de.png", dump)
        expect(pair(stage, client, window.text("lblCode", dump), 5034) == 0, "no pairing on 5034")

        out = window.ok("endsession")
        expect("query answered yes" in out, out)
        expect(wait_exit(proc, 30, "end of session") == 0, "the end of the session ends with 0")
        expect(not stage.listening(5034), "listening after the end of the session")
    finally:
        holder.kill()
        holder.wait()


def minimized(stage, agent, probe, client):
    """144 DPI, German: "/MINIMIZED" starts in the tray, serving."""
    print("== \"/MINIMIZED\": hidden and serving; \"-Minimized\" of a second start shows the window; \"/quit\"")
    window = Window(stage, probe, "de")
    stage.reset_user_state()
    proc = start(stage, agent, "de", "/MINIMIZED")
    wait_for(lambda: stage.listening(5033), "the agent to listen", 60)
    dump = window.wait_text("lblStatus", window.status["ready"], 30)
    expect(not dump["visible"], "the window shows after /MINIMIZED")
    expect(pair(stage, client, window.text("lblCode", dump)) == 0, "no pairing while in the tray")
    status, _ = stage.wine([agent, "-Minimized"], lang=GERMAN, timeout=60)
    expect(status == 0, f"second start ended with {status}")
    window.ok("wait", "visible", 10000)
    status, _ = stage.wine([agent, "/quit"], lang=GERMAN, timeout=60)
    expect(status == 0, f"/quit ended with {status}")
    expect(wait_exit(proc, 10, "/quit") == 0, "/quit ends the agent with 0")


def help_and_version(stage, agent, probe):
    """--help and --version show their text in a message box and end with 0
    once it is closed; an argument the agent does not know changes nothing."""
    print("== --help and --version in a message box, an unknown argument ignored")
    window = Window(stage, probe, "en")
    for switch, want in (("--version", r"^ostrel-agent\.exe \d+\.\d+\.\d+$"),
                         ("--help", r"^--minimized, /minimized, -minimized\n    start in the tray")):
        proc = start(stage, agent, "en", "--unknown", switch)
        texts = window.ok("message", 30000).replace("\r", "")
        expect(re.search(want, texts, re.M), f"{switch} showed {texts!r}")
        expect(wait_exit(proc, 10, switch) == 0, f"{switch} ends with 0")
    window.ok("wait", "gone", 1000)


def screenshots(stage, agent, probe, lang, dpi):
    """The window in the other language at this DPI: captions, layout, PNG."""
    print(f"== {dpi} DPI, {lang}: captions, layout, screenshot")
    window = Window(stage, probe, lang)
    stage.reset_user_state()
    proc = start(stage, agent, lang)
    window.ok("wait", "visible", 60000)
    dump = window.wait_text("lblStatus", window.status["ready"], 60)
    wait_for(lambda: len(window.rows(window.dump())) == len(LINKS), "the address rows", 20)
    check_captions(window, window.dump())
    check_screen_reader(window, window.dump())
    window.layout(dpi)
    window.shot(f"window-{dpi}-{lang}.png", window.dump())
    window.ok("endsession")
    expect(wait_exit(proc, 30, "end of session") == 0, "the end of the session ends with 0")


def high_contrast(stage, agent, probe):
    """96 DPI, English: a high-contrast scheme (black ground) in the prefix's
    registry, with classic controls as Windows draws them in high contrast."""
    print("== 96 DPI, English: a high-contrast colour scheme")
    window = Window(stage, probe, "en")
    stage.reset_user_state()
    stage.set_colors(HIGH_CONTRAST_BLACK)
    try:
        proc = start(stage, agent, "en")
        window.ok("wait", "visible", 60000)
        window.wait_text("lblStatus", window.status["ready"], 60)
        dump = wait_for(lambda: (d := window.dump()) and len(window.rows(d)) == len(LINKS) and d, "the rows", 20)
        window.layout(96)
        scheme = HIGH_CONTRAST_BLACK
        x, y, w, h = window.screen("lblStatus", dump)
        status = stage.pixels((x, y, w, h))
        expect(scheme["WindowText"] in status and scheme["Window"] in status, f"status line in {status}")
        x, y, w, h = window.screen("tglEnabled", dump)
        expect(stage.pixel(x + w // 4, y + h // 2) == scheme["Hilight"], "the switch's track is not the highlight")
        thumb = stage.pixels((x + w // 2, y, w // 2, h))
        expect(scheme["HilightText"] in thumb, "no thumb in the highlight's text colour")
        ground = window.screen("lblFooter", dump)
        expect(stage.pixel(ground[0] - 4, ground[1]) == scheme["Window"], "the ground is not the scheme's")
        for label in ("lblNameCaption", "lblFooter", "lblCode"):
            colours = stage.pixels(window.screen(label, dump)) - {scheme["Window"]}
            expect(colours, f"control {label} shows nothing")
            # Light text on the dark ground.
            lightest = max(0.2126 * r + 0.7152 * g + 0.0722 * b for r, g, b in colours)
            expect(lightest > 150, f"control {label} is dark on dark: {sorted(colours)[-5:]}")
        window.shot("window-96-en-contrast.png", dump)
        window.ok("endsession")
        expect(wait_exit(proc, 30, "end of session") == 0, "the end of the session ends with 0")
    finally:
        stage.set_colors(None)


def main():
    agent, probe, client, outdir = sys.argv[1:5]
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    if not client or not os.path.isfile(client):
        print("skipped: the Linux ostrel-client is missing")
        return SKIP
    with Stage(outdir) as stage:
        stage.set_dpi(96)
        text_line = everyday_use(stage, agent, probe, client)
        screenshots(stage, agent, probe, "de", 96)
        high_contrast(stage, agent, probe)
        stage.set_dpi(144)
        port_taken(stage, agent, probe, client, text_line)
        minimized(stage, agent, probe, client)
        help_and_version(stage, agent, probe)
        screenshots(stage, agent, probe, "en", 144)
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
