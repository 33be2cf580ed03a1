"""What the desktop tests share about an X display of their own: starting
Xvfb on a free display number, waiting for a condition, and writing a
screenshot as a PNG."""
import os
import struct
import subprocess
import time
import zlib


def wait_for(condition, what, timeout=15, interval=0.1):
    """condition's first true value, polled until timeout seconds pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def start_xvfb(prefix, args, **popen_kwargs):
    """Xvfb started with prefix (for example "ip netns exec NS") and args,
    on a display number it picks itself: (process, ":N")."""
    read, write = os.pipe()
    proc = subprocess.Popen(list(prefix) + ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp"] + list(args),
                            pass_fds=(write,), stdin=subprocess.DEVNULL, **popen_kwargs)
    os.close(write)
    number = b""
    deadline = time.monotonic() + 20
    try:
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended at start")
            number += chunk
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    finally:
        os.close(read)
    return proc, ":" + number.decode().strip()


def write_png(path, width, height, rgb):
    """rgb (3 bytes a pixel, rows top to bottom) as an 8-bit RGB PNG."""
    stride = width * 3
    rows = b"".join(b"\0" + bytes(rgb[y * stride:(y + 1) * stride]) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
