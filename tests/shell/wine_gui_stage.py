"""A private stage for the Windows agent's window under Wine.

A network namespace with loopback and two LAN links (no route out, so
nothing the agent does leaves it, and port 5033 is its own), an X server of its
own inside it (Xvfb, whose frame buffer file gives the screenshots), and a Wine
prefix whose wineserver runs inside the namespace. Wine draws the window frames
itself (no window manager is needed) and keeps its own tray window.

The user interface language of a Wine program follows LANG of that program;
Wine reads it through glibc, so the German locale is compiled into the stage's
folder and found through LOCPATH. The DPI is LogPixels under
HKCU\\Control Panel\\Desktop, read when the prefix's wineserver starts.

Used by the GUI test and the window benchmark; needs root.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xscreen import start_xvfb, wait_for, write_png  # noqa: E402,F401 (wait_for: for the stage's users)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# The two LAN links of the stage: name, address.
LINKS = [("lan0", "10.97.0.2/24"), ("wlan-office-2g", "10.97.1.7/24")]
GERMAN = "de_AT.UTF-8"  # German (Austria): a German variety is German
ENGLISH = "C.UTF-8"


class Stage:
    def __init__(self, workdir):
        self.workdir = os.path.abspath(workdir)
        self.prefix = os.path.join(self.workdir, "prefix")
        self.locales = os.path.join(self.workdir, "locales")
        self.ns = f"ostrel-wgui-{os.getpid()}"
        self.xvfb = None
        self.display = None
        self.framebuffer = None
        self.children = []
        self.dpi = None

    # ---- set-up and tear-down ----

    def __enter__(self):
        os.makedirs(self.workdir, exist_ok=True)
        subprocess.run(["ip", "netns", "add", self.ns], check=True)
        try:
            self._network()
            self._locales()
            self._x_server()
            self._prefix()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        for proc in self.children:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.children = []
        subprocess.run([WINESERVER, "-k"], env=self.env(), stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env(), stderr=subprocess.DEVNULL)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None
        subprocess.run(["ip", "netns", "del", self.ns], stderr=subprocess.DEVNULL)

    def _network(self):
        self.run(["ip", "link", "set", "lo", "up"], check=True)
        # A veth pair each, both ends inside (this kernel has no dummy links);
        # only the named end has an address.
        for number, (name, address) in enumerate(LINKS):
            self.run(["ip", "link", "add", name, "type", "veth", "peer", "name", f"peer{number}"], check=True)
            self.run(["ip", "addr", "add", address, "dev", name], check=True)
            self.run(["ip", "link", "set", name, "up"], check=True)
            self.run(["ip", "link", "set", f"peer{number}", "up"], check=True)

    def _locales(self):
        target = os.path.join(self.locales, GERMAN)
        if not os.path.isdir(target):
            os.makedirs(self.locales, exist_ok=True)
            language, charset = GERMAN.split(".")
            subprocess.run(["localedef", "-i", language, "-f", charset, target],
                           check=True, stdout=subprocess.DEVNULL)

    def _x_server(self):
        self.framebuffer = os.path.join(self.workdir, "framebuffer")
        os.makedirs(self.framebuffer, exist_ok=True)
        self.xvfb, self.display = start_xvfb(["ip", "netns", "exec", self.ns],
                                             ["-screen", "0", "1280x900x24", "-fbdir", self.framebuffer],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _prefix(self):
        if not os.path.isfile(os.path.join(self.prefix, "system.reg")):
            self.run([WINE, "wineboot", "--init"], env=self.env(), check=True,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run([WINESERVER, "-w"], env=self.env())
        self.server_up()
        # Wine draws the frames itself: there is no window manager.
        self.reg("add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")

    def server_up(self):
        """The prefix's persistent server, started inside the namespace."""
        self.run([WINESERVER, "-p"], env=self.env(), stderr=subprocess.DEVNULL)
        self.run([WINE, "cmd", "/c", "exit"], env=self.env(), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def set_dpi(self, dpi):
        """LogPixels, and a new wineserver that reads it."""
        if dpi == self.dpi:
            return
        self.reg("add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        subprocess.run([WINESERVER, "-k"], env=self.env(), stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env(), stderr=subprocess.DEVNULL)
        self.server_up()
        self.dpi = dpi

    def set_colors(self, scheme):
        """The system's colours from scheme ({registry name: (r, g, b)}),
        with classic controls as in high contrast; None: the prefix's own
        again. A new wineserver reads them."""
        keys = {"colors": r"HKCU\Control Panel\Colors",
                "theme": r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager"}
        saved = {name: os.path.join(self.workdir, f"saved-{name}.reg") for name in keys}
        if scheme:
            for name, key in keys.items():
                self.reg("export", key, "Z:" + saved[name].replace("/", "\\"), "/y")
            for name, rgb in scheme.items():
                self.reg("add", keys["colors"], "/v", name, "/d", " ".join(map(str, rgb)), "/f")
            self.reg("add", keys["theme"], "/v", "ThemeActive", "/d", "0", "/f")
        else:
            self.reg("delete", keys["theme"], "/v", "ThemeActive", "/f")
            for name in keys:
                self.reg("import", "Z:" + saved[name].replace("/", "\\"))
        subprocess.run([WINESERVER, "-k"], env=self.env(), stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=self.env(), stderr=subprocess.DEVNULL)
        self.server_up()

    def reset_user_state(self):
        """As on a PC where the agent never ran."""
        self.reg("delete", r"HKCU\Software\Ostrel Agent", "/f")
        self.reg("delete", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v", "Ostrel Agent", "/f")
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users):
            shutil.rmtree(os.path.join(users, user, "AppData", "Local", "Ostrel Agent"), ignore_errors=True)

    # ---- running things inside ----

    def env(self, lang=ENGLISH):
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                   LOCPATH=self.locales, LANG=lang, LC_ALL="", LC_MESSAGES="", LANGUAGE="")
        if self.display:
            env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def run(self, argv, **kwargs):
        return subprocess.run(["ip", "netns", "exec", self.ns] + argv, **kwargs)

    def popen(self, argv, **kwargs):
        proc = subprocess.Popen(["ip", "netns", "exec", self.ns] + argv, **kwargs)
        self.children.append(proc)
        return proc

    def wine(self, args, lang=ENGLISH, timeout=120):
        """Runs a Windows program to its end: (exit status, output)."""
        done = self.run([WINE] + args, env=self.env(lang), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        stdin=subprocess.DEVNULL, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def start_wine(self, args, lang=ENGLISH):
        return self.popen([WINE] + args, env=self.env(lang), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def reg(self, *args):
        self.run([WINE, "reg"] + list(args), env=self.env(), stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)

    def listening(self, port):
        out = self.run(["ss", "-Hltn", f"sport = :{port}"], stdout=subprocess.PIPE).stdout.decode()
        return bool(out.strip())

    # ---- the screen ----

    def _xwd(self):
        with open(os.path.join(self.framebuffer, "Xvfb_screen0"), "rb") as f:
            data = f.read()
        fields = struct.unpack(">25I", data[:100])
        header, width, height, order, bpp, stride, colours = (fields[0], fields[4], fields[5], fields[7],
                                                              fields[11], fields[12], fields[19])
        if bpp != 32:
            raise RuntimeError(f"frame buffer with {bpp} bits per pixel")
        return data, header + colours * 12, width, height, stride, order

    def pixel(self, x, y):
        data, offset, _, _, stride, order = self._xwd()
        b = data[offset + y * stride + x * 4: offset + y * stride + x * 4 + 4]
        return (b[2], b[1], b[0]) if order == 0 else (b[1], b[2], b[3])

    def pixels(self, rect):
        """Every (r, g, b) inside rect (left, top, width, height)."""
        data, offset, _, _, stride, order = self._xwd()
        left, top, width, height = rect
        found = set()
        for y in range(top, top + height):
            row = data[offset + y * stride + left * 4: offset + y * stride + (left + width) * 4]
            for i in range(0, len(row), 4):
                b = row[i:i + 4]
                found.add((b[2], b[1], b[0]) if order == 0 else (b[1], b[2], b[3]))
        return found

    def screenshot(self, path, rect=None):
        """The screen, or rect of it, as a PNG file."""
        data, offset, width, height, stride, order = self._xwd()
        left, top, w, h = rect or (0, 0, width, height)
        left, top = max(0, left), max(0, top)
        w, h = min(w, width - left), min(h, height - top)
        rgb = bytearray(w * h * 3)
        for y in range(h):
            line = data[offset + (top + y) * stride + left * 4: offset + (top + y) * stride + (left + w) * 4]
            row = memoryview(rgb)[y * w * 3:(y + 1) * w * 3]
            if order == 0:
                row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            else:
                row[0::3], row[1::3], row[2::3] = line[1::4], line[2::4], line[3::4]
        write_png(path, w, h, rgb)
