#!/usr/bin/env python3
"""The Windows zip holds, in one folder named after the version, the two
programs (64-bit Windows executables), OpenSSL's two DLLs, OpenSSL's licence
and the read-me, with Windows line ends and the version filled in.

Usage: zip-test.py ZIP
"""
import os
import re
import struct
import sys
import zipfile


def main():
    path = sys.argv[1]
    version = re.fullmatch(r"ostrel-agent-(.+)-win64\.zip", os.path.basename(path)).group(1)
    folder = f"ostrel-agent-{version}/"
    with zipfile.ZipFile(path) as z:
        files = {n[len(folder):] for n in z.namelist() if not n.endswith("/")}
        assert all(n.startswith(folder) for n in z.namelist()), z.namelist()
        assert files == {"ostrel-agent.exe", "ostrel-agent-cli.exe", "libcrypto-3-x64.dll", "libssl-3-x64.dll",
                         "OpenSSL-LICENSE.txt", "README.txt"}, sorted(files)
        for name in ("ostrel-agent.exe", "ostrel-agent-cli.exe", "libcrypto-3-x64.dll", "libssl-3-x64.dll"):
            data = z.read(folder + name)
            pe = struct.unpack_from("<I", data, 0x3C)[0]
            assert data[:2] == b"MZ" and data[pe:pe + 4] == b"PE\0\0", name
            assert struct.unpack_from("<H", data, pe + 4)[0] == 0x8664, f"{name} is not x86-64"
        assert b"Apache License" in z.read(folder + "OpenSSL-LICENSE.txt")
        readme = z.read(folder + "README.txt")
        assert b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "Windows line ends"
        assert f"Ostrel Agent {version}".encode() in readme and b"@VERSION@" not in readme
    print("zip: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
