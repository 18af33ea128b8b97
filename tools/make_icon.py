#!/usr/bin/env python3
"""Draws the ZUNTA icon (a clock face on a rounded tile with a check mark) and writes it as a
Windows .ico holding seven 32-bit RGBA PNG images: 16, 24, 32, 48, 64, 128 and 256 pixels.

Only the standard library is used, and every byte depends on the code alone, so running it
twice gives the same file.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)

TILE_TOP = (0x1E, 0x6F, 0xD9)
TILE_BOTTOM = (0x0B, 0x3C, 0x8C)
FACE = (0xFF, 0xFF, 0xFF)
HANDS = (0x13, 0x2A, 0x4F)
CHECK = (0x22, 0xB5, 0x73)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def coverage(signed_distance, pixel):
    """Anti-aliased coverage of a shape from its signed distance (negative inside)."""
    return clamp01(0.5 - signed_distance / pixel)


def rounded_square(x, y, half, radius):
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by, width):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * t, py - dy * t) - width / 2


def over(dst, colour, alpha):
    """Composites a straight-alpha colour over a straight-alpha pixel."""
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(colour[0], r), mix(colour[1], g), mix(colour[2], b), out_a)


def shade(x, y, pixel):
    """Colour of the point (x, y) in a square from -1 to 1, y pointing down."""
    px = (0.0, 0.0, 0.0, 0.0)
    tile = coverage(rounded_square(x, y, 0.94, 0.30), pixel)
    if tile > 0:
        t = clamp01((y + 1) / 2)
        grad = tuple(TILE_TOP[i] + (TILE_BOTTOM[i] - TILE_TOP[i]) * t for i in range(3))
        px = over(px, grad, tile)
    face = coverage(math.hypot(x, y + 0.02) - 0.62, pixel)
    if face > 0:
        px = over(px, FACE, face)
    ticks = 1e9
    for k in range(12):
        ang = k * math.pi / 6
        c, s = math.cos(ang), math.sin(ang)
        ticks = min(ticks, segment(x, y + 0.02, 0.50 * c, 0.50 * s, 0.56 * c, 0.56 * s, 0.05))
    px = over(px, HANDS, coverage(ticks, pixel) * 0.8)
    hands = min(segment(x, y, 0.0, -0.02, 0.0, -0.44, 0.085),
                segment(x, y, 0.0, -0.02, 0.30, 0.14, 0.085))
    px = over(px, HANDS, coverage(hands, pixel))
    check_bg = coverage(math.hypot(x - 0.52, y - 0.52) - 0.36, pixel)
    px = over(px, CHECK, check_bg)
    check = min(segment(x, y, 0.35, 0.53, 0.48, 0.66, 0.09),
                segment(x, y, 0.48, 0.66, 0.71, 0.40, 0.09))
    px = over(px, FACE, coverage(check, pixel))
    return px


def render(size):
    """RGBA rows of the icon at `size` pixels, 4x4 supersampled for small sizes."""
    samples = 4 if size <= 64 else 2
    pixel = 2.0 / size
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(samples):
                for si in range(samples):
                    x = -1 + (i + (si + 0.5) / samples) * pixel
                    y = -1 + (j + (sj + 0.5) / samples) * pixel
                    r, g, b, a = shade(x, y, pixel)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            a = acc[3] / n
            if a > 0:
                rgb = [round(acc[k] / acc[3]) for k in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return directory + entries + blobs


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    images = [(size, png(size, render(size))) for size in SIZES]
    with open(sys.argv[1], "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
