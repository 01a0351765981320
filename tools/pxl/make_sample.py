#!/usr/bin/env python3
"""Makes examples/sample.gif, the README's quick-start image: a 96 x 64 picture
of 16 colours drawn here, written as a palette PNG (standard library only) and
saved as GIF by pxl itself.

    tools/pxl/make_sample.py build/bin/pxl examples/sample.gif
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

WIDTH, HEIGHT = 96, 64


def palette():
    # A warm-to-cool ramp: 16 entries.
    out = []
    for i in range(16):
        t = i / 15
        out.append((int(255 * (1 - t) ** 0.8), int(160 * math.sin(math.pi * t)) + 40, int(255 * t)))
    return out


def pixels():
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            rings = math.hypot(x - 30, y - 28) / 4.0
            waves = math.sin(x / 9.0) * 2.0 + math.cos(y / 7.0) * 2.0
            row.append(int(rings + waves) % 16)
        rows.append(row)
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def palette_png():
    raw = bytearray()
    for row in pixels():
        raw.append(0)  # filter: none
        for x in range(0, WIDTH, 2):  # 4 bits per pixel
            raw.append(row[x] << 4 | row[x + 1])
    plte = b"".join(bytes(c) for c in palette())
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 4, 3, 0, 0, 0)) +
            chunk(b"PLTE", plte) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pxl, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "sample.png")
        with open(png, "wb") as f:
            f.write(palette_png())
        subprocess.run([pxl, "encode", png, "-o", out, "--flavor", "89a"], check=True)


if __name__ == "__main__":
    main()
