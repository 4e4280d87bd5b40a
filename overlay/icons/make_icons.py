#!/usr/bin/env python3
"""Draws the four overlay icons (ignore, synced, syncing, errors) as .ico files.

Each icon holds 16, 32 and 48 pixel images (32-bit with alpha). The badge sits in the
lower-left part of the icon, where the file manager expects an overlay, over a
transparent rest. Run from this folder: python3 make_icons.py [preview-folder]
"""
import math
import struct
import sys
import zlib

SS = 4  # supersampling per axis


def badge(size, colour, glyph):
    """RGBA rows of one image."""
    n = size * SS
    r = n * 0.30           # badge radius
    cx, cy = n * 0.32, n * 0.68
    pix = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    px, py = x * SS + sx + 0.5, y * SS + sy + 0.5
                    d = math.hypot(px - cx, py - cy)
                    if d > r:
                        continue
                    # white ring, coloured disc, white glyph
                    if d > r * 0.86:
                        c = (255, 255, 255)
                    elif glyph(( px - cx) / r, (py - cy) / r):
                        c = (255, 255, 255)
                    else:
                        c = colour
                    acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            k = SS * SS
            a = acc[3] / k
            if a > 0:
                f = acc[3] / 255
                pix[y][x] = (int(acc[0] / f), int(acc[1] / f), int(acc[2] / f), int(a))
    return pix


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def check(u, v):
    w = 0.13
    return seg_dist(u, v, -0.42, 0.02, -0.12, 0.32) < w or seg_dist(u, v, -0.12, 0.32, 0.42, -0.30) < w


def minus(u, v):
    return abs(v) < 0.13 and abs(u) < 0.45


def cross(u, v):
    w = 0.12
    return seg_dist(u, v, -0.32, -0.32, 0.32, 0.32) < w or seg_dist(u, v, -0.32, 0.32, 0.32, -0.32) < w


def arrows(u, v):
    # two arcs of a circle with arrow heads: the sync sign
    d = math.hypot(u, v)
    a = math.atan2(v, u)
    ring = abs(d - 0.42) < 0.10
    gap = (abs(a - math.pi / 2) < 0.45) or (abs(a + math.pi / 2) < 0.45)
    if ring and not gap:
        return True
    for sx, sy, dir_ in ((0.42, -0.30, 1), (-0.42, 0.30, -1)):
        # small triangle pointing along the ring
        lu, lv = (u - sx) * dir_, (v - sy) * dir_
        if -0.20 < lu < 0.20 and 0 < -lv < 0.28 - abs(lu) * 1.3:
            return True
    return False


ICONS = {
    "ignore.ico": ((128, 134, 142), minus),
    "synced.ico": ((46, 170, 80), check),
    "syncing.ico": ((33, 124, 224), arrows),
    "errors.ico": ((218, 54, 51), cross),
}


def bmp_entry(pix):
    size = len(pix)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(pix) for p in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pix):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def write_ico(path, images):
    entries = [bmp_entry(p) for p in images]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for p, data in zip(images, entries):
        s = len(p)
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(entries))


def write_png(path, pix):
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pix)
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", len(pix[0]), len(pix), 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    preview = sys.argv[1] if len(sys.argv) > 1 else None
    for name, (colour, glyph) in ICONS.items():
        images = [badge(s, colour, glyph) for s in (16, 32, 48)]
        write_ico(name, images)
        if preview:
            write_png(f"{preview}/{name[:-4]}_48.png", images[2])
            write_png(f"{preview}/{name[:-4]}_16.png", images[0])
