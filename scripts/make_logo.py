#!/usr/bin/env python3
"""Draws the suite's logo mark and writes it as PNG files.

The mark is a sphere seen slightly from above: a deep blue disc with a light
rim, an equator and a meridian, and a small bright source dot on the
equator. It is built from signed distances, so every size is anti-aliased
without supersampling. Only the standard library is used.

    scripts/make_logo.py [output folder]    (default: lookandfeel/resources)
"""
import math
import os
import struct
import sys
import zlib


def smooth_coverage(distance, pixel):
    """Coverage of a pixel by a shape whose signed distance (negative inside)
    at the pixel centre is 'distance', for a pixel 'pixel' units wide."""
    t = 0.5 - distance / pixel
    return 0.0 if t <= 0.0 else 1.0 if t >= 1.0 else t


def over(dst, src_rgb, alpha):
    """Source-over compositing of a straight-alpha colour onto dst (r, g, b, a)."""
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda s, d: (s * alpha + d * a * (1.0 - alpha)) / out_a
    return (mix(src_rgb[0], r), mix(src_rgb[1], g), mix(src_rgb[2], b), out_a)


def lerp(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


def ellipse_distance(x, y, rx, ry):
    """Approximate signed distance to an axis-aligned ellipse outline's centre line."""
    if rx <= 0 or ry <= 0:
        return abs(x) if ry <= 0 else abs(y)
    k = math.hypot(x / rx, y / ry)
    grad = math.hypot(x / (rx * rx), y / (ry * ry))
    if grad == 0.0:
        return min(rx, ry)
    return (k * k - 1.0) / (2.0 * grad) if k > 0 else -min(rx, ry)


TILT = math.radians(-18)


def rotate(u, v, angle):
    c, s = math.cos(angle), math.sin(angle)
    return u * c - v * s, u * s + v * c


def source_position(orbit_radius):
    t = math.radians(62)
    return rotate(orbit_radius * math.sin(t), 0.30 * math.cos(t), TILT)


def shade(u, v, pixel):
    """Colour (r, g, b, a in 0..1) of the mark at (u, v), both in -1..1."""
    deep = (0.086, 0.239, 0.357)
    mid = (0.196, 0.478, 0.647)
    light = (0.557, 0.839, 0.953)   # the rotary fill colour of the look-and-feel
    white = (1.0, 1.0, 1.0)

    radius = 0.94
    r = math.hypot(u, v)
    colour = (0.0, 0.0, 0.0, 0.0)

    disc = smooth_coverage(r - radius, pixel)
    if disc > 0.0:
        # Lit from the upper left: a radial blend from mid blue to deep blue.
        lx, ly = u + 0.35, v + 0.45
        t = min(1.0, math.hypot(lx, ly) / 1.45)
        colour = over(colour, lerp(mid, deep, t), disc)

    rim_width = max(0.07, 1.6 * pixel)
    rim = smooth_coverage(abs(r - (radius - rim_width / 2)) - rim_width / 2, pixel) * disc
    colour = over(colour, light, rim)

    line = max(0.035, 1.1 * pixel)
    inside = smooth_coverage(r - (radius - rim_width), pixel)
    meridian = smooth_coverage(abs(ellipse_distance(u, v, 0.36, radius - rim_width)) - line / 2, pixel)
    colour = over(colour, light, 0.35 * meridian * inside)

    # The orbit: an equator tilted by TILT, with the source riding on it to the
    # right, clear of the order number that the badge writes over the centre.
    ou, ov = rotate(u, v, -TILT)
    orbit = smooth_coverage(abs(ellipse_distance(ou, ov, radius - rim_width, 0.30)) - line / 2, pixel)
    colour = over(colour, light, 0.6 * orbit * inside)

    sx, sy = source_position(radius - rim_width)
    dot_radius = max(0.10, 2.0 * pixel)
    d = math.hypot(u - sx, v - sy)
    glow = max(0.0, 1.0 - d / (dot_radius * 2.6))
    colour = over(colour, light, 0.45 * glow * glow * inside)
    colour = over(colour, white, smooth_coverage(d - dot_radius, pixel))
    return colour


def render(size):
    pixel = 2.0 / size
    rows = []
    for j in range(size):
        row = bytearray([0])  # filter type: none
        v = -1.0 + (j + 0.5) * pixel
        for i in range(size):
            u = -1.0 + (i + 0.5) * pixel
            r, g, b, a = shade(u, v, pixel)
            row += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "lookandfeel", "resources")
    os.makedirs(out_dir, exist_ok=True)
    for size, name in ((40, "logo_40.png"), (512, "logo_512.png")):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
