#!/usr/bin/env python3
"""Writes the fuzz seed corpora in fuzz/seeds/<target>/ from our own small GIFs
(and, for fuzz_imageio, our own small PNGs and BMPs).

Usage: fuzz/make_seeds.py [OUTDIR]   (default: the seeds folder next to this file)

Every file is generated here, by a small LZW encoder that tracks the decoder's
code width itself, so the seeds cover clear codes, a table that fills with and
without a clear, the code not yet in the table, interlace, odd depths, several
images with extensions between them, and data with too few or too many pixels.
The output is deterministic: running the script again rewrites the same bytes.
"""
import os
import random
import struct
import sys
import zlib


def lzw_codes(indices, m, full="clear4096", clear_first=True):
    """Returns [(code, width)] for the pixel indices at minimum code size m.

    full: what happens once the table is full: "clear4096" (clear when the next
    code would be 4096), "clear4095" (one code earlier) or "never" (go on with
    12-bit codes and no new entries).
    """
    clear, end = 1 << m, (1 << m) + 1
    first = clear + 2
    out = []
    # the decoder's view: its next slot, width and top, mirrored exactly
    state = {"slot": first, "width": m + 1, "top": 1 << (m + 1), "after_clear": True}

    def emit(code):
        out.append((code, state["width"]))
        if code == clear:
            state.update(slot=first, width=m + 1, top=1 << (m + 1), after_clear=True)
            return
        if state["after_clear"]:
            state["after_clear"] = False
            return
        if state["slot"] < state["top"]:
            state["slot"] += 1
        if state["slot"] >= state["top"] and state["width"] < 12:
            state["top"] *= 2
            state["width"] += 1

    table, nxt = {}, first
    if clear_first:
        emit(clear)
    # Without a leading clear the first code still makes no table entry: our
    # decoder starts every stream as if a clear code opened it.
    prefix = None
    for px in indices:
        if prefix is None:
            prefix = px
            continue
        key = (prefix, px)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if nxt < 4096:
            table[key] = nxt
            nxt += 1
        limit = {"clear4096": 4096, "clear4095": 4095}.get(full)
        if limit is not None and nxt >= limit:
            emit(clear)
            table, nxt = {}, first
        prefix = px
    if prefix is not None:
        emit(prefix)
    emit(end)
    return out


def pack(codes, chunk=255):
    """Packs codes least significant bit first into sub-blocks plus terminator."""
    acc, nacc, data = 0, 0, bytearray()
    for code, width in codes:
        acc |= code << nacc
        nacc += width
        while nacc >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8
    if nacc:
        data.append(acc & 0xFF)
    out = bytearray()
    for i in range(0, len(data), chunk):
        part = data[i:i + chunk]
        out.append(len(part))
        out += part
    out.append(0)
    return bytes(out)


def image_data(indices, bits, **kw):
    m = max(2, bits)
    chunk = kw.pop("chunk", 255)
    return bytes([m]) + pack(lzw_codes(indices, m, **kw), chunk)


def palette(bits, seed=0):
    n = 1 << bits
    rnd = random.Random(seed)
    return bytes(rnd.randrange(256) for _ in range(3 * n))


def screen(w, h, gbits=None, version=b"89a"):
    flags = 0
    if gbits:
        flags = 0x80 | 0x30 | (gbits - 1)
    return b"GIF" + version + struct.pack("<HHBBB", w, h, flags, 0, 0) + (palette(gbits, 1) if gbits else b"")


def image(w, h, indices, bits, lbits=None, interlace=False, **kw):
    flags = (0x40 if interlace else 0) | ((0x80 | (lbits - 1)) if lbits else 0)
    desc = b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, flags)
    return desc + (palette(lbits, 2) if lbits else b"") + image_data(indices, bits, **kw)


def interlace_rows(rows):
    h = len(rows)
    order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
    return [rows[r] for r in order]


GCE = b"\x21\xF9\x04\x05\x0A\x00\x01\x00"
COMMENT = b"\x21\xFE\x05hello\x00"
NETSCAPE = b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
TRAILER = b"\x3B"


def pixels(n, bits, seed, runs=False):
    rnd = random.Random(seed)
    if runs:
        out = []
        while len(out) < n:
            out += [rnd.randrange(1 << bits)] * rnd.randrange(1, 40)
        return out[:n]
    return [rnd.randrange(1 << bits) for _ in range(n)]


def load_seeds():
    s = {}
    s["tiny_1x1_1bit.gif"] = screen(1, 1, 1) + b"\x2C" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + bytes.fromhex("02024C0100") + TRAILER
    s["kwkwk_4x1_8bit.gif"] = screen(4, 1, 8) + b"\x2C" + struct.pack("<HHHHB", 0, 0, 4, 1, 0) + bytes.fromhex("0806000F083C101000") + TRAILER
    s["rows_2x2_4bit.gif"] = screen(2, 2, 4) + b"\x2C" + struct.pack("<HHHHB", 0, 0, 2, 2, 0) + bytes.fromhex("0404308841 2200".replace(" ", "")) + TRAILER
    rows = [pixels(7, 8, 10 + r) for r in range(10)]
    flat = [p for r in interlace_rows(rows) for p in r]
    s["interlaced_7x10_8bit.gif"] = screen(7, 10, 8) + image(7, 10, flat, 8, interlace=True) + TRAILER
    multi = screen(16, 16, 4)
    multi += NETSCAPE + GCE + image(8, 8, pixels(64, 2, 3, runs=True), 2, lbits=2)
    multi += COMMENT + GCE + image(16, 16, pixels(256, 4, 4, runs=True), 4)
    rows = [pixels(5, 4, 20 + r) for r in range(9)]
    multi += b"\x99\x01\x02\xAB\xCD\x00"  # unknown introducer, passed over as an extension
    multi += image(5, 9, [p for r in interlace_rows(rows) for p in r], 4, interlace=True, chunk=7)
    s["three_images_extensions.gif"] = multi + TRAILER
    s["no_tables_3x3.gif"] = screen(3, 3) + image(3, 3, pixels(9, 8, 5), 8) + TRAILER
    big = pixels(90 * 90, 8, 6)
    for mode in ("never", "clear4095", "clear4096"):
        s["full_table_%s_90x90.gif" % mode] = screen(90, 90, 8) + image(90, 90, big, 8, full=mode) + TRAILER
    for bits in (2, 3, 5, 6, 7):
        n = 13 * 11
        s["depth%d_13x11.gif" % bits] = screen(13, 11, bits, b"87a") + image(13, 11, pixels(n, bits, bits, runs=True), bits) + TRAILER
    s["few_pixels_8x8.gif"] = screen(8, 8, 1) + image(8, 8, pixels(20, 1, 7), 1) + TRAILER
    s["extra_pixels_4x4.gif"] = screen(4, 4, 1) + image(4, 4, pixels(17, 1, 8), 1) + TRAILER
    s["no_initial_clear_6x6.gif"] = screen(6, 6, 4) + image(6, 6, pixels(36, 4, 9), 4, clear_first=False) + TRAILER
    s["wide_300x2_1bit.gif"] = screen(300, 2, 1) + image(300, 2, pixels(600, 1, 11, runs=True), 1, chunk=1) + TRAILER
    return s


def gce(disposal, delay=10, transparent=None):
    flags = (disposal & 7) << 2 | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\x00"


def image_at(left, top, w, h, indices, bits, lbits=None):
    flags = (0x80 | (lbits - 1)) if lbits else 0
    desc = b"\x2C" + struct.pack("<HHHHB", left, top, w, h, flags)
    return desc + (palette(lbits, 3) if lbits else b"") + image_data(indices, bits)


def frames_seeds():
    """Animations: every disposal (and an undefined one), transparency,
    offsets, frames reaching past the screen or wholly outside it."""
    s = {}
    a = screen(12, 10, 4) + NETSCAPE
    a += gce(1) + image_at(0, 0, 12, 10, pixels(120, 4, 30, runs=True), 4)
    a += gce(2, transparent=3) + image_at(2, 1, 5, 4, pixels(20, 2, 31), 2)
    a += gce(3, transparent=0) + image_at(6, 5, 6, 5, pixels(30, 4, 32), 4)
    a += gce(0) + image_at(1, 6, 3, 3, pixels(9, 1, 33), 1, lbits=1)
    a += gce(5, transparent=7) + image_at(0, 0, 12, 10, pixels(120, 4, 34, runs=True), 4)
    s["every_disposal_12x10.gif"] = a + TRAILER
    b = screen(8, 8, 2)
    b += gce(1) + image_at(0, 0, 8, 8, pixels(64, 2, 40, runs=True), 2)
    b += gce(2) + image_at(5, 5, 6, 6, pixels(36, 2, 41), 2)
    b += gce(1) + image_at(20, 0, 4, 4, pixels(16, 2, 42), 2)
    b += gce(3, transparent=1) + image_at(6, 0, 4, 9, pixels(36, 2, 43), 2)
    s["off_screen_8x8.gif"] = b + TRAILER
    c = screen(6, 4, 2)
    c += gce(3, transparent=2) + image_at(1, 1, 3, 2, pixels(6, 2, 50), 2)
    c += gce(2, transparent=0) + image_at(0, 0, 6, 4, pixels(24, 2, 51), 2)
    c += gce(1, transparent=1) + image_at(2, 0, 4, 4, pixels(16, 2, 52), 2)
    s["transparent_first_6x4.gif"] = c + TRAILER
    return s


def budget_seeds():
    """Animations that ask much of the frame loops from few bytes: many
    restore-to-previous frames of one pixel on a screen at the pixel cap,
    huge screens with tiny frames, frames declared at the cap whose data ends
    after a pixel, and full frames of real data larger than the budget (a few
    at the pixel cap, many more of a small screen)."""
    s = {}
    one = image_data([1], 1)  # one pixel of index 1
    a = screen(1000, 1000, 1) + NETSCAPE
    for i in range(600):
        a += gce(3, delay=2) + b"\x2C" + struct.pack("<HHHHB", (i * 37) % 1000, (i * 91) % 1000, 1, 1, 0) + one
    s["restore_previous_600x1px_1000x1000.gif"] = a + TRAILER
    for w, h, name in ((65535, 65535, "huge"), (1024, 1024, "at_cap")):
        b = screen(w, h, 1)
        for i in range(60):
            b += gce(2 if i % 2 else 1) + b"\x2C" + struct.pack("<HHHHB", (i * 1013) % w, (i * 733) % h, 2, 2, 0)
            b += image_data(pixels(4, 1, 60 + i), 1)
        s["%s_screen_%dx%d_60_tiny_frames.gif" % (name, w, h)] = b + TRAILER
    c = screen(1024, 1024, 1)
    for i in range(200):
        c += gce(i % 4) + b"\x2C" + struct.pack("<HHHHB", 0, 0, 1024, 1024, 0) + one
    s["cap_frames_data_ends_after_a_pixel_200.gif"] = c + TRAILER
    d = screen(512, 512, 2) + NETSCAPE
    for i in range(4):
        d += gce(2 if i == 1 else 1, transparent=3 if i == 2 else None)
        d += image_at(0, 0, 512, 512, [i] * (512 * 512), 2)
    s["full_frames_4x512x512.gif"] = d + TRAILER
    e = screen(256, 256, 2) + NETSCAPE
    for i in range(40):
        e += gce(1, delay=2) + image_at(0, 0, 256, 256, [i % 4] * (256 * 256), 2)
    s["full_frames_40x256x256.gif"] = e + TRAILER
    return s


def decoder_seeds():
    s = {}

    def hdr(w, h, bits, interlace=False, flags=0):
        f = (bits - 1) | (8 if interlace else 0) | flags
        # the target maps width and height as 1 + value % 300
        return struct.pack("<HHB", w - 1, h - 1, f)

    s["tiny_1x1"] = hdr(1, 1, 1) + bytes.fromhex("02024C0100")
    s["kwkwk_4x1"] = hdr(4, 1, 8) + bytes.fromhex("0806000F083C101000")
    s["rows_2x2"] = hdr(2, 2, 4) + bytes.fromhex("04043088412200")
    s["partial_3x1"] = hdr(3, 1, 1) + bytes.fromhex("0203445000 00".replace(" ", ""))
    rows = [pixels(9, 8, 30 + r) for r in range(10)]
    s["interlaced_9x10"] = hdr(9, 10, 8, True) + image_data([p for r in interlace_rows(rows) for p in r], 8)
    big = pixels(70 * 70, 8, 12)
    for mode in ("never", "clear4095", "clear4096"):
        s["full_%s_70x70" % mode] = hdr(70, 70, 8) + image_data(big, 8, full=mode)
    s["runs_64x64_4bit"] = hdr(64, 64, 4) + image_data(pixels(64 * 64, 4, 13, runs=True), 4)
    s["few_pixels_8x8"] = hdr(8, 8, 2) + image_data(pixels(21, 2, 14), 2)
    s["extra_pixels_4x4"] = hdr(4, 4, 1) + image_data(pixels(18, 1, 15), 1)
    s["tall_2x32761"] = struct.pack("<HHB", 1, 1, 0x20) + image_data(pixels(20, 1, 16), 1)
    s["zero_width"] = struct.pack("<HHB", 3, 3, 0x10) + image_data(pixels(16, 1, 17), 1)
    # encoder mode (flags bit 6): options, then pixels the harness encodes
    rnd = random.Random(7)
    s["enc_8bit_noise_never"] = struct.pack("<HHB", 63, 0, 0x40 | 7) + bytes([2, 0x00, 0, 0]) + bytes(rnd.randrange(256) for _ in range(6000))
    s["enc_4bit_runs_cut_matches"] = struct.pack("<HHB", 30, 0, 0x40 | 3) + bytes([0, 0x31, 5, 17]) + bytes(rnd.randrange(16) for _ in range(900))
    s["enc_1bit_interlaced_no_leading_clear"] = struct.pack("<HHB", 12, 0, 0x40 | 8) + bytes([4, 0x70, 3, 1]) + bytes(rnd.randrange(2) for _ in range(300))
    s["enc_2bit_clear_every_64"] = struct.pack("<HHB", 99, 0, 0x40 | 1) + bytes([1, 0x01, 0, 200]) + bytes(rnd.randrange(4) for _ in range(3000))
    s["codes_sub_blocks"] = struct.pack("<HHB", 0x1234, 0x5678, 0x80) + bytes.fromhex("06000102030405 01FF 02AA55 00")
    s["codes_long"] = struct.pack("<HHB", 7, 9, 0x80) + pack([(i % 4096, 12) for i in range(600)], 17)
    return s


def roundtrip_seeds():
    s = {}

    def seed(mode, w, h, pal_and_pixels):
        return struct.pack("<BHB", mode, w - 1, h - 1) + pal_and_pixels

    rnd = random.Random(42)
    s["1bit_9x5"] = seed(0, 9, 5, bytes([0, 0, 0, 255, 255, 255, 1, 0, 1, 1, 0]))
    s["4bit_33x17"] = seed(1, 33, 17, bytes(rnd.randrange(256) for _ in range(48 + 40)))
    s["8bit_64x64_random"] = seed(2 | 8, 64, 64, bytes(rnd.randrange(256) for _ in range(768)))
    s["8bit_200x100_random_87a"] = seed(2 | 4 | 8, 200, 100, b"")
    s["8bit_40x40_runs_callerps"] = seed(2 | 16, 40, 40, bytes(rnd.randrange(256) for _ in range(768 + 300)))
    s["1bit_500x3_random"] = seed(8, 500, 3, b"")
    s["4bit_1x256"] = seed(1, 1, 256, bytes(range(48)) + bytes([1, 2, 3, 4, 5]))
    return s


def encoder_seeds():
    """Bitmaps for fuzz_encoder: mode byte, width - 1 (2 bytes), height - 1, scale, then pixel bytes."""
    def seed(depth, make, w, h, scale, body):
        return bytes([depth | make << 2]) + struct.pack("<H", w - 1) + bytes([h - 1, scale]) + body
    rnd = random.Random(11)
    out = {}
    for d, bits in ((0, 1), (1, 4), (2, 8)):
        out["raw_%dbit_33x7" % bits] = seed(d, 0, 33, 7, 0, bytes(rnd.randrange(256) for _ in range(50)))
        # long runs of a few values, some longer than a row
        out["runs_%dbit_500x200" % bits] = seed(d, 1, 500, 200, 40, bytes([1, 200, 2, 3, 1, 255, 0, 1, 3, 90]))
        # noise between runs: the table fills and clears while runs go on
        out["noise_runs_%dbit_1000x250" % bits] = seed(d, 2, 1000, 250, 5, bytes([3, 40, 0, 200, 9, 17]))
        out["few_colours_%dbit_64x64" % bits] = seed(d, 3, 64, 64, 1, b"")
    # one value everywhere: a single run through many rows and several clears
    out["flat_8bit_4096x64"] = seed(2, 1, 4096, 64, 255, bytes([7, 255]))
    out["narrow_1bit_3x255"] = seed(0, 1, 3, 255, 2, bytes([1, 5, 0, 2]))
    # GifLzwEncode (mode bit 4) at every code size 2..8 (mode bits 5-7),
    # with 0..7 bytes between rows (the scale byte's top bits)
    for k in range(2, 9):
        lib = 4 | (k - 2) << 3  # shifted by 2 with the make bits below
        out["lib_noise_runs_k%d_700x90" % k] = seed(0, lib | 2, 700, 90, 0x60 | 5, bytes([3, 40, 0, 200, 9, 17]))
        out["lib_runs_k%d_301x40" % k] = seed(0, lib | 1, 301, 40, 0x20 | 9, bytes([1, 200, 2, 3, 1, 255, 0, 1]))
    out["lib_raw_k5_33x7"] = seed(0, 4 | 3 << 3, 33, 7, 0xE0, bytes(rnd.randrange(256) for _ in range(50)))
    out["lib_index_above_k3_20x20"] = seed(0, 4 | 1 << 3 | 3, 20, 20, 0x41, b"") + bytes([7, 0xFF])
    return out


def png(w, h, depth, ctype, rows, plte=None, trns=None, interlaced=False):
    """A PNG of already packed, unfiltered rows (filter byte 0 is added)."""
    import zlib

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, int(interlaced)))
    if plte is not None:
        out += chunk(b"PLTE", plte)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def adam7_rows(w, h, bpp, values):
    """The seven interlace passes' rows, packed: values[y * w + x] holds each pixel's bpp bits."""
    rows = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        xs = range(x0, w, dx)
        if not xs:
            continue
        for y in range(y0, h, dy):
            bits = "".join(format(values[y * w + x], "0%db" % bpp) for x in xs)
            bits += "0" * (-len(bits) % 8)
            rows.append(bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
    return rows


def bmp(w, h, bits, data, table=b"", compression=0, core=False):
    """A BMP with a 40-byte (or 12-byte OS/2) header, the table and the pixel data as given."""
    head = 12 if core else 40
    off = 14 + head + len(table)
    out = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
    if core:
        out += struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        ncolors = len(table) // 4 if bits <= 8 else 0
        out += struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, len(data), 2835, 2835, ncolors, 0)
    return out + table + data


def imageio_seeds():
    s = {}
    rnd = random.Random(7)

    def packed_rows(w, h, depth, values):
        rows = []
        for y in range(h):
            bits = "".join(format(values[y * w + x], "0%db" % depth) for x in range(w))
            bits += "0" * (-len(bits) % 8)
            rows.append(bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)))
        return rows

    def bmp_rows(w, h, bits, values):
        stride = (w * bits + 31) // 32 * 4
        rows = packed_rows(w, h, bits, values) if bits <= 8 else [values[y * w * bits // 8:(y + 1) * w * bits // 8]
                                                                   for y in range(h)]
        return b"".join(bytes(r) + b"\0" * (stride - len(r)) for r in reversed(rows))

    pal = bytes(rnd.randrange(256) for _ in range(768))
    for depth in (1, 2, 4, 8):
        n = 1 << depth
        w, h = 7, 5
        vals = [rnd.randrange(n) for _ in range(w * h)]
        s["png_palette%d_7x5" % depth] = png(w, h, depth, 3, packed_rows(w, h, depth, vals), pal[:3 * n])
        s["png_grey%d_7x5" % depth] = png(w, h, depth, 0, packed_rows(w, h, depth, vals))
    s["png_palette8_short_plte_trns"] = png(4, 4, 8, 3, [bytes([i % 3] * 4) for i in range(4)], pal[:9], b"\x00\x80")
    s["png_palette4_interlaced_11x9"] = png(11, 9, 4, 3, adam7_rows(11, 9, 4, [rnd.randrange(16) for _ in range(99)]),
                                            pal[:48], interlaced=True)
    s["png_rgb_3colours_6x4"] = png(6, 4, 8, 2, [b"".join(bytes(p) for p in r) for r in
                                                 [[rnd.choice([(1, 2, 3), (200, 10, 10), (0, 255, 0)]) for _ in range(6)]
                                                  for _ in range(4)]])
    s["png_rgb_gradient_24x24"] = png(24, 24, 8, 2, [bytes(v for x in range(24) for v in (x * 10, y * 10, (x + y) * 5))
                                                     for y in range(24)])
    s["png_rgba_5x3"] = png(5, 3, 8, 6, [bytes(rnd.randrange(256) for _ in range(20)) for _ in range(3)])
    s["png_grey_alpha_4x4"] = png(4, 4, 8, 4, [bytes(rnd.randrange(4) * 60 for _ in range(8)) for _ in range(4)])
    s["png_rgb16_4x3"] = png(4, 3, 16, 2, [bytes(v for _ in range(4) for v in (9, 9, 200, 200, 0, 0)) for _ in range(3)])
    s["png_grey16_5x2"] = png(5, 2, 16, 0, [bytes(rnd.randrange(256) for _ in range(10)) for _ in range(2)])
    s["png_rgb_interlaced_9x9"] = png(9, 9, 8, 2, adam7_rows(9, 9, 24, [rnd.randrange(1 << 24) for _ in range(81)]),
                                      interlaced=True)
    for bits in (1, 4, 8):
        n = 1 << bits
        w, h = 9, 4
        vals = [rnd.randrange(n) for _ in range(w * h)]
        table = b"".join(pal[3 * i:3 * i + 3] + b"\0" for i in range(n))
        s["bmp%d_9x4" % bits] = bmp(w, h, bits, bmp_rows(w, h, bits, vals), table)
    s["bmp8_core_3x2"] = bmp(3, 2, 8, bmp_rows(3, 2, 8, [0, 1, 2, 2, 1, 0]), pal[:768], core=True)
    s["bmp24_5x3"] = bmp(5, 3, 24, bmp_rows(5, 3, 24, bytes(rnd.randrange(4) * 80 for _ in range(45))))
    s["bmp32_4x4"] = bmp(4, 4, 32, bmp_rows(4, 4, 32, bytes(rnd.randrange(256) for _ in range(64))))
    s["bmp32_bitfields_3x3"] = bmp(3, 3, 32, bmp_rows(3, 3, 32, bytes(rnd.randrange(3) * 100 for _ in range(36))),
                                   struct.pack("<III", 0xFF, 0xFF00, 0xFF0000), compression=3)
    s["bmp16_555_4x2"] = bmp(4, 2, 16, bmp_rows(4, 2, 16, bytes(rnd.randrange(256) for _ in range(16))))
    table4 = b"".join(pal[3 * i:3 * i + 3] + b"\0" for i in range(4))
    # Damage the readers go past with a warning: tRNS chunks libpng drops, runs
    # past a row's end, a colour table the pixel data cuts short; and a BMP
    # whose alpha mask gives transparency.
    rows3 = [bytes([0, 1, 2, 0]), bytes([2, 1, 0, 0])]
    base = png(4, 2, 8, 3, rows3, pal[:9])
    idat = base.index(b"IDAT") - 4
    trns_ok = struct.pack(">I", 1) + b"tRNS\x00" + struct.pack(">I", zlib.crc32(b"tRNS\x00"))
    s["png_trns_bad_crc"] = base[:idat] + trns_ok[:-1] + bytes([trns_ok[-1] ^ 1]) + base[idat:]
    s["png_trns_longer_than_plte"] = png(4, 2, 8, 3, rows3, pal[:9], b"\x00\x80\xff\x10")
    s["png_trns_twice"] = base[:idat] + trns_ok + trns_ok + base[idat:]
    iend = base.index(b"IEND") - 4
    s["png_trns_after_idat"] = base[:iend] + trns_ok + base[iend:]
    s["png_rgb_trns_short"] = png(2, 2, 8, 2, [bytes(6), bytes([9] * 6)], trns=b"\x00\x00")
    s["bmp_rle8_past_row_end_4x2"] = bmp(4, 2, 8, bytes.fromhex("0601 0000 0502 0001"), table4, 1)
    cut = bytearray(bmp(4, 2, 8, bmp_rows(4, 2, 8, [0, 1, 2, 3, 3, 2, 1, 0]), table4))
    cut[46:50] = b"\0\0\0\0"  # colours used 0: 256 declared, 4 before the pixel data
    s["bmp8_table_cut_4x2"] = bytes(cut)
    alpha = bmp(2, 2, 32, bytes([255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 9, 9, 9, 255]),
                struct.pack("<III", 0xFF, 0xFF00, 0xFF0000), compression=3)
    # the 40-byte header and its masks become a 56-byte header with an alpha mask
    s["bmp32_alpha_mask_2x2"] = (alpha[:10] + struct.pack("<I", 14 + 56) + struct.pack("<I", 56) + alpha[18:66] +
                                 struct.pack("<I", 0xFF000000) + alpha[66:])
    s["bmp_rle8_4x3"] = bmp(4, 3, 8, bytes.fromhex("06010000 0003020301 00 0100 0000 00020200 0203 0001"), table4, 1)
    s["bmp_rle4_5x2"] = bmp(5, 2, 4, bytes.fromhex("0512 0000 00032010 0200 0001"), table4, 2)
    return s


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    for target, files in (("fuzz_load", load_seeds()), ("fuzz_decoder", decoder_seeds()),
                          ("fuzz_roundtrip", roundtrip_seeds()), ("fuzz_encoder", encoder_seeds()),
                          ("fuzz_imageio", imageio_seeds()), ("fuzz_frames", frames_seeds()),
                          ("fuzz_budget", budget_seeds())):
        d = os.path.join(root, target)
        os.makedirs(d, exist_ok=True)
        for name, data in sorted(files.items()):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print("%s: %d files" % (d, len(files)))


if __name__ == "__main__":
    main()
