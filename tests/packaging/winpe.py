"""What the Windows packaging tests read out of a Windows program or DLL:
its PE header, its sections, its version resource, its manifest, the
folders OpenSSL compiled in, and its Authenticode signature."""
import re
import struct
import subprocess
import tempfile

OBJDUMP = "x86_64-w64-mingw32-objdump"


def header(data):
    """Machine, time stamp and DLL characteristics of the COFF and optional
    headers."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[:2] == b"MZ" and data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    machine, = struct.unpack_from("<H", data, pe + 4)
    stamp, = struct.unpack_from("<I", data, pe + 8)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    assert magic == 0x20B, "not PE32+"
    dll_characteristics, = struct.unpack_from("<H", data, optional + 70)
    return {"machine": machine, "timestamp": stamp, "dll_characteristics": dll_characteristics}


def sections(path):
    """The section names, as objdump reads them (long names included)."""
    out = subprocess.run([OBJDUMP, "-h", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    return [m.group(1) for m in re.finditer(r"^\s*\d+\s+(\S+)\s", out, re.M)]


def _node(data, offset):
    """One node of the VS_VERSIONINFO tree: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < end:
        child = _node(data, at)
        children.append(child)
        at = (at + struct.unpack_from("<H", data, at)[0] + 3) & ~3
    return key, value, children


def version_info(data):
    """The fixed file and product versions (four numbers each) and the
    strings of the version resource."""
    start = data.find("VS_VERSION_INFO".encode("utf-16-le")) - 6
    assert start >= 0, "no version resource"
    key, fixed, children = _node(data, start)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD
    four = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for child_key, _, tables in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, entries in tables:
            for name, value, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    return {"file": four(file_ms, file_ls), "product": four(product_ms, product_ls), "strings": strings}


def manifest_version(data):
    match = re.search(rb'<assemblyIdentity type="win32" name="Ostrel\.Agent" version="([0-9.]+)"', data)
    return match.group(1).decode() if match else None


def openssl_dirs(data):
    """OPENSSLDIR, ENGINESDIR and MODULESDIR as libcrypto prints them."""
    return {name: m.group(1).decode() for name in ("OPENSSLDIR", "ENGINESDIR", "MODULESDIR")
            for m in [re.search(name.encode() + rb': "([^"\0]*)"', data)] if m}


def signature_verifies(data, cert):
    """True when the file's Authenticode signature verifies against the
    certificate CERT (a self-signed one is its own trust anchor)."""
    with tempfile.NamedTemporaryFile(suffix=".exe") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["osslsigncode", "verify", "-in", f.name, "-CAfile", cert],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
