#!/usr/bin/env python3
"""The Windows zip, taken apart: in one folder named after the version, the
two programs, OpenSSL's two DLLs, the third-party notices and the read-me.

- the programs are 64-bit, stripped (no DWARF; a gnu-debuglink names their
  .debug file, which the debug zip beside holds with its DWARF and the
  checksum the link gives), without a PE time stamp or
  a path of the build machine, with the version resource and manifest of the
  project's version (four numbers) and the publisher's strings;
- the DLLs are built with assembly and compile in only folders under
  C:/Program Files, which an ordinary user cannot create;
- the notices name the OpenSSL version of the DLLs and every component;
- the entries come in a fixed order with one fixed time (a reproducible zip);
- with --cert, every program and DLL carries an Authenticode signature that
  verifies against that certificate.

Usage: zip-test.py ZIP SOURCE_ROOT [--cert CERT]
"""
import argparse
import os
import re
import sys
import struct
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winpe  # noqa: E402

PROGRAMS = ("ostrel-agent.exe", "ostrel-agent-cli.exe")
DLLS = ("libcrypto-3-x64.dll", "libssl-3-x64.dll")
IMAGE_DLLCHARACTERISTICS = {"high entropy ASLR": 0x20, "ASLR": 0x40, "NX": 0x100}


def check_debug_file(zip_path, version, name, program):
    """The debug zip beside holds NAME.debug with DWARF, and its CRC-32 is
    the one the program's gnu-debuglink gives."""
    link = f"{name}.debug\0".encode()
    at = program.find(link)
    assert at >= 0, f"{name} names no {name}.debug"
    crc, = struct.unpack_from("<I", program, (at + len(link) + 3) & ~3)
    debug_zip = zip_path.replace("-win64.zip", "-win64-debug.zip")
    with zipfile.ZipFile(debug_zip) as z:
        debug = z.read(f"ostrel-agent-{version}-debug/{name}.debug")
    assert zlib.crc32(debug) == crc, f"{name}.debug does not match the program's link"
    with tempfile.NamedTemporaryFile(suffix=".debug") as f:
        f.write(debug)
        f.flush()
        assert ".debug_info" in winpe.sections(f.name), f"{name}.debug holds no DWARF"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("source_root")
    parser.add_argument("--cert")
    args = parser.parse_args()
    version = re.fullmatch(r"ostrel-agent-(.+)-win64\.zip", os.path.basename(args.zip)).group(1)
    version4 = version + ".0"
    folder = f"ostrel-agent-{version}/"
    root = os.path.realpath(args.source_root)

    with zipfile.ZipFile(args.zip) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        assert all(n.startswith(folder) for n in names), names
        files = {n[len(folder):] for n in names if not n.endswith("/")}
        assert files == {*PROGRAMS, *DLLS, "THIRD-PARTY-NOTICES.txt", "README.txt"}, sorted(files)
        assert names == sorted(names), "entries in a fixed order"
        assert len({i.date_time for i in infos}) == 1, "one time for every entry"

        sections = {}
        for name in PROGRAMS + DLLS:
            data = z.read(folder + name)
            head = winpe.header(data)
            assert head["machine"] == 0x8664, f"{name} is not x86-64"
            assert head["timestamp"] == 0, f"{name} has a PE time stamp"
            with tempfile.NamedTemporaryFile(suffix=".exe") as f:
                f.write(data)
                f.flush()
                sections[name] = winpe.sections(f.name)
            assert not [s for s in sections[name] if s.startswith(".debug")], f"{name} is not stripped"
            for what, bit in IMAGE_DLLCHARACTERISTICS.items():
                assert head["dll_characteristics"] & bit, f"{name} lacks {what}"
            if args.cert:
                assert winpe.signature_verifies(data, args.cert), f"{name}: no valid signature"

        for name in PROGRAMS:
            data = z.read(folder + name)
            assert root.encode() not in data and root.encode("utf-16-le") not in data, \
                f"{name} holds the build machine's path {root}"
            assert ".gnu_debuglink" in sections[name], f"{name} names no .debug file"
            check_debug_file(args.zip, version, name, data)
            info = winpe.version_info(data)
            assert info["file"] == version4 and info["product"] == version4, info
            strings = info["strings"]
            assert strings["FileVersion"] == version and strings["ProductVersion"] == version, strings
            assert strings["ProductName"] == "Ostrel Agent", strings
            for key in ("CompanyName", "LegalCopyright", "FileDescription"):
                assert strings.get(key), f"{name}: no {key}"
            assert strings["CompanyName"] in strings["LegalCopyright"], strings
            assert winpe.manifest_version(data) == version4, name

        crypto = z.read(folder + "libcrypto-3-x64.dll")
        dirs = winpe.openssl_dirs(crypto)
        assert set(dirs) == {"OPENSSLDIR", "ENGINESDIR", "MODULESDIR"}, dirs
        for name, value in dirs.items():
            assert value.startswith("C:/Program Files/"), f"{name} is {value}"
        # The assembly modules sign themselves.
        for module in (b"AES for Intel AES-NI", b"GHASH for x86_64"):
            assert module in crypto, f"libcrypto is built without {module.decode()}"
        openssl = re.search(rb"OpenSSL (3\.\d+\.\d+) ", crypto).group(1).decode()

        notices = z.read(folder + "THIRD-PARTY-NOTICES.txt")
        assert b"\r\n" in notices and b"\n" not in notices.replace(b"\r\n", b""), "Windows line ends"
        notices = notices.decode("utf-8")
        assert f"Ostrel Agent {version}" in notices and f"OpenSSL {openssl} " in notices, notices[:400]
        for part in ("Apache License", "RapidJSON", "MinGW-w64", "winpthreads", "GCC Runtime Library Exception"):
            assert part.lower() in notices.lower(), f"the notices lack {part}"

        readme = z.read(folder + "README.txt")
        assert b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "Windows line ends"
        assert f"Ostrel Agent {version}".encode() in readme and b"@VERSION@" not in readme
    print("zip: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
