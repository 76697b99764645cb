#!/usr/bin/env python3
"""Draws the launcher's icons: a dark navy field with a blue disc at its
centre, half the icon across, in the sizes of the Windows icon group. Writes
icons/<N>x<N>.png and icons/icon.ico (the same PNG images). Standard library
only; the output is committed, so this runs only when the design changes."""
import pathlib
import struct
import zlib

FIELD = (26, 35, 50)
DISC = (56, 139, 253)
SIZES = (16, 24, 32, 48, 64, 256)
SUPERSAMPLE = 4


def pixels(size):
    """RGBA rows; the disc edge is smoothed by supersampling."""
    centre = size / 2
    radius = size / 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            inside = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    px = x + (sx + 0.5) / SUPERSAMPLE - centre
                    py = y + (sy + 0.5) / SUPERSAMPLE - centre
                    inside += px * px + py * py <= radius * radius
            t = inside / SUPERSAMPLE**2
            row += bytes(round(f + (d - f) * t) for f, d in zip(FIELD, DISC)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in pixels(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file whose entries are PNG images (Windows Vista and later)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + data


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "icons"
    folder.mkdir(exist_ok=True)
    images = []
    for size in SIZES:
        image = png(size)
        (folder / f"{size}x{size}.png").write_bytes(image)
        images.append((size, image))
    (folder / "icon.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
