"""A private X display for the desktop tests: Xvfb with a tray host
(trayer), and what a test needs to look at and drive windows on it with
python-xlib: find a window by its title, read its place and whether it is
shown, click and type through XTEST, ask a window to close as a window
manager would (WM_DELETE_WINDOW), and save the screen as a PNG."""
import os
import subprocess
import sys
import time


from Xlib import X, XK, display as xdisplay, protocol
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xscreen import start_xvfb, wait_for, write_png  # noqa: E402,F401 (wait_for: for the session's users)


class Session:
    """Xvfb on a free display number (it picks one itself), started with
    `prefix` (for example "ip netns exec NS"), plus a tray host when asked."""

    def __init__(self, prefix=(), size="1280x900", dpi=96, tray=True, logdir="."):
        self.prefix = list(prefix)
        self.procs = []
        with open(f"{logdir}/xvfb.log", "ab") as log:
            self.xvfb, self.name = start_xvfb(self.prefix, ["-screen", "0", f"{size}x24", "-dpi", str(dpi)],
                                              stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(self.xvfb)
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.x = xdisplay.Display(self.name)
        self.root = self.x.screen().root
        self.logdir = logdir
        self.tray = self.start_tray() if tray else None

    def _start(self, argv, log, **kwargs):
        with open(log, "ab") as out:
            proc = subprocess.Popen(self.prefix + argv, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def start_tray(self):
        """trayer on the top right; waits until it owns the tray selection."""
        proc = self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                            "--width", "160", "--height", "32", "--transparent", "false"],
                           f"{self.logdir}/trayer.log", env=self.env)
        selection = self.x.intern_atom("_NET_SYSTEM_TRAY_S0")
        wait_for(lambda: self.x.get_selection_owner(selection) != X.NONE, "the tray host", 20)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        try:
            self.x.close()
        except Exception:
            pass

    # ---- windows ----

    def title(self, window):
        name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"),
                                        self.x.intern_atom("UTF8_STRING"))
        if name:
            return name.value.decode("utf-8", "replace")
        name = window.get_wm_name()
        return name if isinstance(name, str) else None

    def windows(self, where=None):
        """Every window below where (the root), depth first."""
        stack = [where or self.root]
        while stack:
            window = stack.pop()
            try:
                children = window.query_tree().children
            except Exception:
                continue
            for child in children:
                yield child
                stack.append(child)

    def find(self, title, viewable=None):
        """The top-level windows with this title; viewable: only shown ones
        (True) or only hidden ones (False)."""
        self.x.sync()
        found = []
        for window in self.root.query_tree().children:
            try:
                if self.title(window) != title:
                    continue
                if viewable is None or self.viewable(window) == viewable:
                    found.append(window)
            except Exception:
                continue
        return found

    def viewable(self, window):
        return window.get_attributes().map_state == X.IsViewable

    def rect(self, window):
        """x, y, width, height on the screen."""
        geometry = window.get_geometry()
        at = window.translate_coords(self.root, 0, 0)
        return (-at.x, -at.y, geometry.width, geometry.height)

    def wm_class(self, window):
        try:
            return window.get_wm_class()
        except Exception:
            return None

    def embedded_icons(self, wm_class):
        """Windows of the program with this WM_CLASS that sit inside the tray
        host's window (XEmbed reparents them there)."""
        owner = self.x.get_selection_owner(self.x.intern_atom("_NET_SYSTEM_TRAY_S0"))
        if owner == X.NONE:
            return []
        # trayer's selection window is its own; its icons live in its panel.
        icons = []
        for top in self.root.query_tree().children:
            if self.wm_class(top) and "trayer" in self.wm_class(top)[1].lower():
                icons += [w for w in self.windows(top) if self.wm_class(w) and self.wm_class(w)[0] == wm_class]
        return icons

    def delete_window(self, window):
        """What a window manager sends for the close box."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()

    # ---- input ----

    def click(self, x, y, button=1):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()
        time.sleep(0.05)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def click_center(self, window, button=1):
        x, y, w, h = self.rect(window)
        self.click(x + w // 2, y + h // 2, button)

    def key(self, name, *modifiers):
        """A key by its keysym name ("Return", "Tab", "j"), with modifiers
        ("Alt_L", ...) held down."""
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(k)) for k in modifiers + (name,)]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def clipboard(self, timeout=5):
        """The clipboard's text, as its owner hands it out; None when
        nobody owns it."""
        window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        target = self.x.intern_atom("OSTREL_CLIPBOARD")
        window.convert_selection(self.x.intern_atom("CLIPBOARD"), self.x.intern_atom("UTF8_STRING"),
                                 target, X.CurrentTime)
        self.x.flush()
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                while self.x.pending_events():
                    event = self.x.next_event()
                    if event.type == X.SelectionNotify and event.requestor == window:
                        if event.property == X.NONE:
                            return None
                        value = window.get_full_property(target, X.AnyPropertyType)
                        return value.value.decode("utf-8") if value else None
                time.sleep(0.02)
            raise AssertionError("the clipboard's owner did not answer")
        finally:
            window.destroy()
            self.x.flush()

    def set_dpi(self, dpi):
        """Xft.dpi in the screen's resources, where Qt reads the desktop's
        DPI from."""
        self.root.change_property(self.x.intern_atom("RESOURCE_MANAGER"), self.x.intern_atom("STRING"), 8,
                                  f"Xft.dpi:\t{dpi}\n".encode())
        self.x.sync()

    # ---- pictures ----

    def screenshot(self, path, rect=None):
        """The screen, or rect (x, y, width, height) of it, as a PNG."""
        geometry = self.root.get_geometry()
        x, y, w, h = rect or (0, 0, geometry.width, geometry.height)
        image = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = image.data  # B, G, R, X per pixel
        rgb = bytearray(w * h * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        write_png(path, w, h, rgb)
