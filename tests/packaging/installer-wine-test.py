#!/usr/bin/env python3
"""The Windows installer under Wine, as a user meets it: a silent install
puts the programs, the notices, the Start-menu shortcut and the "Apps &
features" entry in place; the installed console agent starts and pairs with
the native ostrel-client, and an OpenSSL configuration planted where the
DLLs look for one (their OPENSSLDIR), naming a provider module, is not read:
the module is never loaded. An install over the running agent (an upgrade)
ends it first and keeps its code and settings; a silent uninstall while it
runs ends it, removes the programs, the shortcut, the autostart value and the
entry, and keeps the code. With --cert, the installer, the uninstaller it
wrote and every installed program and DLL carry an Authenticode signature
that verifies against that certificate.

Everything runs in a Wine prefix and a network namespace of its own, with
only loopback, and its own wineserver (needs root). The code is never printed.

Usage: installer-wine-test.py SETUP_EXE CLIENT VERSION MARKER_DLL [--cert CERT]
  MARKER_DLL: a DLL that creates the file OSTREL_CONFIG_MARKER names when it
  is loaded (tests/secure/win32/ConfigMarker.c).
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winpe  # noqa: E402

SKIP = 77
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostrel Agent"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
SETTINGS_KEY = r"Software\Ostrel Agent"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("setup")
    parser.add_argument("client")
    parser.add_argument("version")
    parser.add_argument("marker_dll")
    parser.add_argument("--cert")
    args = parser.parse_args()
    setup, client = os.path.realpath(args.setup), os.path.realpath(args.client)
    if os.geteuid() != 0:
        print("skipped: needs root for a private network namespace")
        return SKIP
    netns = f"ostrel-setup-{os.getpid()}"
    subprocess.run(["ip", "netns", "add", netns], check=True)
    with tempfile.TemporaryDirectory(prefix="ostrel-setup-") as work:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(WINEPREFIX=f"{work}/prefix", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C")
        test = Test(netns, env, setup, client, args.version, os.path.realpath(args.marker_dll), args.cert)
        try:
            subprocess.run(test.ns + ["ip", "link", "set", "lo", "up"], check=True)
            test.run()
        finally:
            subprocess.run(test.ns + [WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
            pids = subprocess.run(["ip", "netns", "pids", netns], stdout=subprocess.PIPE, text=True).stdout.split()
            for pid in pids:
                subprocess.run(["kill", "-9", pid])
            subprocess.run(["ip", "netns", "del", netns])
    print("installer under Wine: all passed")
    return 0


class Test:
    def __init__(self, netns, env, setup, client, version, marker_dll, cert):
        self.ns = ["ip", "netns", "exec", netns]
        self.env, self.setup, self.client, self.version = env, setup, client, version
        self.marker_dll, self.cert = marker_dll, cert
        prefix = env["WINEPREFIX"]
        self.drive_c = f"{prefix}/drive_c"
        user = subprocess.run(["id", "-un"], stdout=subprocess.PIPE, text=True).stdout.strip()
        profile = f"{prefix}/drive_c/users/{user}"
        self.local = f"{profile}/AppData/Local"
        self.program_dir = f"{self.local}/Programs/Ostrel Agent"
        self.code_bin = f"{self.local}/Ostrel Agent/code.bin"
        self.shortcut = f"{profile}/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ostrel Agent.lnk"
        self.user_reg = f"{prefix}/user.reg"

    def wine(self, *args):
        return subprocess.run(self.ns + [WINE, *args], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180).returncode

    def settle(self):
        """Waits until every Wine process has ended and the server has saved
        the registry (the uninstaller goes on in a copy of itself)."""
        subprocess.run(self.ns + [WINESERVER, "-w"], env=self.env, timeout=180, check=True)

    def key(self, path):
        """The values of a key of HKEY_CURRENT_USER as user.reg holds them;
        None when the key is not there."""
        with open(self.user_reg, encoding="utf-8", errors="replace") as f:
            text = f.read()
        head = "[" + path.replace("\\", "\\\\") + "]"
        values, inside = None, False
        for line in text.splitlines():
            if line.startswith("["):
                inside = line.split("]")[0] + "]" == head
                if inside:
                    values = {}
            elif inside and line.startswith('"'):
                name, _, value = line.partition("=")
                if value.startswith('"'):  # a string, with \\ and \" escaped
                    value = re.sub(r"\\(.)", r"\1", value[1:-1])
                values[name.strip('"')] = value
        return values

    def start_agent(self):
        agent = subprocess.Popen(self.ns + [WINE, f"{self.program_dir}/ostrel-agent-cli.exe"], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out, deadline = b"", time.monotonic() + 60
        while b"Status: ready" not in out:
            left = deadline - time.monotonic()
            assert left > 0, "the installed agent did not get ready"
            if select.select([agent.stdout], [], [], left)[0]:
                chunk = os.read(agent.stdout.fileno(), 4096)
                assert chunk, "the installed agent ended at start"
                out += chunk
        code = re.search(rb"Pairing: (\w{4}-\w{4}-\w{4})", out).group(1).decode()
        hello = subprocess.run(self.ns + [self.client, "-c", code, "127.0.0.1", "hello"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        assert hello.returncode == 0, "the installed agent pairs with ostrel-client"
        return agent, code

    def installed(self):
        names = {"ostrel-agent.exe", "ostrel-agent-cli.exe", "libcrypto-3-x64.dll", "libssl-3-x64.dll",
                 "THIRD-PARTY-NOTICES.txt", "uninstall.exe"}
        assert os.path.isdir(self.program_dir) and set(os.listdir(self.program_dir)) == names, \
            sorted(os.listdir(self.program_dir)) if os.path.isdir(self.program_dir) else "no program folder"
        assert os.path.isfile(self.shortcut), "Start-menu shortcut"
        if self.cert:
            for name in sorted(names - {"THIRD-PARTY-NOTICES.txt"}):
                with open(f"{self.program_dir}/{name}", "rb") as f:
                    assert winpe.signature_verifies(f.read(), self.cert), f"installed {name}: no valid signature"

    def plant_openssl_config(self):
        """An openssl.cnf where the installed DLLs look for one, naming the
        marker DLL as a provider module to activate. Returns the file the
        marker creates when it is loaded."""
        with open(f"{self.program_dir}/libcrypto-3-x64.dll", "rb") as f:
            openssldir = winpe.openssl_dirs(f.read())["OPENSSLDIR"]
        drive, _, path = openssldir.partition(":/")
        assert drive == "C", openssldir
        folder = f"{self.drive_c}/{path}"
        os.makedirs(folder, exist_ok=True)
        os.makedirs(f"{self.drive_c}/ostrel-marker", exist_ok=True)
        shutil.copy(self.marker_dll, f"{self.drive_c}/ostrel-marker/marker.dll")
        with open(f"{folder}/openssl.cnf", "w") as f:
            f.write("openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                    "[provider_sect]\nmarker = marker_sect\n"
                    "[marker_sect]\nmodule = C:/ostrel-marker/marker.dll\nactivate = 1\n")
        self.env["OSTREL_CONFIG_MARKER"] = r"C:\ostrel-marker\loaded"
        return f"{self.drive_c}/ostrel-marker/loaded"

    def run(self):
        self.wine("wineboot", "--init")
        self.settle()

        if self.cert:
            with open(self.setup, "rb") as f:
                assert winpe.signature_verifies(f.read(), self.cert), "the installer has no valid signature"

        # A silent install.
        assert self.wine(self.setup, "/S") == 0
        self.settle()
        self.installed()
        entry = self.key(UNINSTALL_KEY)
        assert entry is not None, "no uninstall key"
        assert entry["DisplayName"] == "Ostrel Agent"
        assert entry["DisplayVersion"] == self.version
        assert entry["Publisher"]
        location = entry["InstallLocation"]
        assert location.endswith(r"\AppData\Local\Programs\Ostrel Agent"), location
        assert entry["UninstallString"] == f'"{location}\\uninstall.exe"'
        assert entry["QuietUninstallString"] == f'"{location}\\uninstall.exe" /S'
        assert entry["DisplayIcon"] == f"{location}\\ostrel-agent.exe,0"
        assert entry["NoModify"] == "dword:00000001" and entry["NoRepair"] == "dword:00000001"
        assert int(entry["EstimatedSize"].split(":")[1], 16) > 1000, entry["EstimatedSize"]

        # The installed agent runs and pairs, and the planted configuration
        # does not reach it; the user turns on "Launch at login" and has a
        # setting of their own.
        marker = self.plant_openssl_config()
        try:
            agent, code = self.start_agent()
        finally:
            assert not os.path.exists(marker), "the agent read the planted OpenSSL configuration"
        with open(self.code_bin, "rb") as f:
            stored = f.read()
        assert self.wine("reg", "add", "HKCU\\" + RUN_KEY, "/v", "Ostrel Agent", "/d",
                         f'"{location}\\ostrel-agent.exe" /minimized', "/f") == 0
        assert self.wine("reg", "add", "HKCU\\" + SETTINGS_KEY, "/v", "Enabled", "/t", "REG_DWORD", "/d", "1",
                         "/f") == 0

        # An upgrade while it runs: it is asked to end first; code and
        # settings stay.
        assert self.wine(self.setup, "/S") == 0
        assert agent.wait(timeout=60) == 0, "the installer ended the running agent"
        self.settle()
        self.installed()
        with open(self.code_bin, "rb") as f:
            assert f.read() == stored, "the upgrade kept code.bin"
        assert "Ostrel Agent" in self.key(RUN_KEY)
        assert self.key(SETTINGS_KEY).get("Enabled") == "dword:00000001"
        agent, again = self.start_agent()
        assert again == code, "the upgraded agent has the same code"

        # A silent uninstall while it runs.
        assert self.wine(f"{self.program_dir}/uninstall.exe", "/S") == 0
        self.settle()
        assert agent.wait(timeout=60) == 0, "the uninstaller ended the running agent"
        assert not os.path.exists(self.program_dir), os.listdir(self.program_dir)
        assert not os.path.exists(self.shortcut)
        assert self.key(UNINSTALL_KEY) is None, "the uninstall key is gone"
        assert "Ostrel Agent" not in (self.key(RUN_KEY) or {}), "the Run value is gone"
        with open(self.code_bin, "rb") as f:
            assert f.read() == stored, "a silent uninstall keeps code.bin"
        assert self.key(SETTINGS_KEY) is not None, "and the settings"


if __name__ == "__main__":
    sys.exit(main())
