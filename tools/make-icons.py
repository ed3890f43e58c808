#!/usr/bin/env python3
"""Draws the application icon from its 16-unit design and writes toravel/res/: toravel.svg (the
source), toravel-16/32/48.png and toravel.ico (48, 32 and 16 px at 4, 8 and 32 bits per pixel).

The design: a navy tile with softened corners holding a 3 x 3 map of sectors, most of them good
(green), one slow (amber), one bad (red) and one unread (grey). Python's standard library only."""
import os
import struct
import zlib

UNITS = 16
NAVY, GREEN, AMBER, RED, GREY = (0x1E, 0x3A, 0x5F), (0x3B, 0xB2, 0x73), (0xE1, 0xBC, 0x29), \
    (0xE1, 0x55, 0x54), (0x9A, 0xA8, 0xB4)
CELLS = [[GREEN, GREEN, AMBER], [GREEN, RED, GREEN], [GREY, GREEN, GREEN]]


def shapes():
    """(x, y, w, h, colour) in units, drawn in order; None marks the transparent corners."""
    out = [(0, 0, 16, 16, NAVY)]
    for (x, y) in [(0, 0), (15, 0), (0, 15), (15, 15)]:
        out.append((x, y, 1, 1, None))
    for row, colours in enumerate(CELLS):
        for col, colour in enumerate(colours):
            out.append((1 + 5 * col, 1 + 5 * row, 4, 4, colour))
    return out


def raster(size):
    """size x size rows of (r, g, b, a)."""
    scale = size // UNITS
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for (x, y, w, h, colour) in shapes():
        for py in range(y * scale, (y + h) * scale):
            for px in range(x * scale, (x + w) * scale):
                pixels[py][px] = (0, 0, 0, 0) if colour is None else colour + (255,)
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_entry(pixels, bits):
    """One icon image: BITMAPINFOHEADER, palette, colour rows and AND mask, bottom-up."""
    size = len(pixels)
    palette = [(0, 0, 0), NAVY, GREEN, AMBER, RED, GREY]
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    rows = []
    for row in reversed(pixels):
        if bits == 32:
            data = b"".join(bytes((b, g, r, a)) for (r, g, b, a) in row)
        else:
            indices = [palette.index((r, g, b)) if a else 0 for (r, g, b, a) in row]
            if bits == 8:
                data = bytes(indices)
            else:
                data = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        rows.append(data + b"\0" * (-len(data) % 4))
    mask = []
    for row in reversed(pixels):
        data = bytearray((size + 7) // 8)
        for i, (_, _, _, a) in enumerate(row):
            if not a:
                data[i // 8] |= 0x80 >> (i % 8)
        mask.append(bytes(data) + b"\0" * (-len(data) % 4))
    table = b""
    if bits <= 8:
        colours = palette + [(0, 0, 0)] * ((1 << bits) - len(palette))
        table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    return header + table + b"".join(rows) + b"".join(mask)


def ico(images):
    """images: (size, bits, data) in file order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for (size, bits, data) in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1,
                               bits, len(data), offset)
        offset += len(data)
        blobs += data
    return out + entries + blobs


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 16 16" '
             'shape-rendering="crispEdges">']
    parts.append('  <path fill="#1e3a5f" d="M1 0h14v1h1v14h-1v1h-14v-1h-1v-14h1z"/>')
    for (x, y, w, h, colour) in shapes()[5:]:
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" fill="#%02x%02x%02x"/>'
                     % ((x, y, w, h) + colour))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toravel", "res")
    with open(os.path.join(folder, "toravel.svg"), "w") as f:
        f.write(svg())
    images = []
    for bits in (4, 8, 32):
        for size in (48, 32, 16):
            images.append((size, bits, bmp_entry(raster(size), bits)))
    with open(os.path.join(folder, "toravel.ico"), "wb") as f:
        f.write(ico(images))
    for size in (16, 32, 48):
        with open(os.path.join(folder, "toravel-%d.png" % size), "wb") as f:
            f.write(png(raster(size)))


if __name__ == "__main__":
    main()
