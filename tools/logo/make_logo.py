#!/usr/bin/env python3
"""Draws the Velmora OCR logo: a rounded indigo-to-violet tile with a white viewfinder and
three lines of "text" inside it, 1003 x 1003 pixels, 8-bit RGBA, anti-aliased.

Standard library only. Usage: make_logo.py [OUTPUT.png]  (default: pages/assets/logo.png)
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 1003
C = (SIZE - 1) / 2.0

TILE_INSET = 36.0
TILE_RADIUS = 228.0
TOP_LEFT = (0x4F, 0x46, 0xE5)
BOTTOM_RIGHT = (0xA8, 0x55, 0xF7)

STROKE = 30.0  # half width of the viewfinder's strokes
CORNER_INSET = 236.0
ARM = 160.0
LINE_HALF_HEIGHT = 27.0
# (centre y offset from the middle, left x, right x) of the three text lines
LINES = [(-92.0, 352.0, 651.0), (0.0, 352.0, 611.0), (92.0, 352.0, 531.0)]


def rounded_box(x, y, half, radius):
    qx = abs(x - C) - half + radius
    qy = abs(y - C) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(x, y, ax, ay, bx, by, r):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - r


def segments():
    lo, hi = CORNER_INSET, SIZE - 1 - CORNER_INSET
    out = []
    for cx, sx in ((lo, 1), (hi, -1)):
        for cy, sy in ((lo, 1), (hi, -1)):
            out.append((cx, cy, cx + sx * ARM, cy, STROKE))
            out.append((cx, cy, cx, cy + sy * ARM, STROKE))
    for dy, left, right in LINES:
        y = C + dy
        out.append((left, y, right, y, LINE_HALF_HEIGHT))
    return out


def coverage(d):
    return min(1.0, max(0.0, 0.5 - d))


def render():
    half = C - TILE_INSET
    marks = segments()
    rows = []
    for y in range(SIZE):
        row = bytearray(SIZE * 4)
        # marks that can touch this row
        near = [m for m in marks if min(m[1], m[3]) - m[4] - 1 <= y <= max(m[1], m[3]) + m[4] + 1]
        for x in range(SIZE):
            tile = coverage(rounded_box(x, y, half, TILE_RADIUS))
            if tile <= 0.0:
                continue
            t = (x + y) / (2.0 * (SIZE - 1))
            r, g, b = (a + (bb - a) * t for a, bb in zip(TOP_LEFT, BOTTOM_RIGHT))
            mark = 0.0
            for ax, ay, bx, by, rad in near:
                if x < min(ax, bx) - rad - 1 or x > max(ax, bx) + rad + 1:
                    continue
                mark = max(mark, coverage(capsule(x, y, ax, ay, bx, by, rad)))
                if mark >= 1.0:
                    break
            r += (255 - r) * mark
            g += (255 - g) * mark
            b += (255 - b) * mark
            i = x * 4
            row[i : i + 4] = bytes((round(r), round(g), round(b), round(255 * tile)))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def main():
    root = Path(__file__).resolve().parents[2]
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "pages" / "assets" / "logo.png"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(png(render()))
    print(out)


if __name__ == "__main__":
    main()
