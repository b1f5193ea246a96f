#!/usr/bin/env python3
"""Writes the small GIF images of the example web (standard library only).

Each image is a real GIF89a with a four-colour palette. The LZW stream sends
a clear code before every pair of pixels, so every code stays three bits wide:
larger than real compression, but any GIF reader decodes it.

    python3 examples/make_gifs.py      # rewrites examples/web/images/*.gif
"""
import pathlib
import struct

PALETTE = bytes([0xFF, 0xFF, 0xFF,   # 0 white
                 0x00, 0x00, 0x80,   # 1 navy
                 0xC0, 0xC0, 0xC0,   # 2 silver
                 0xCC, 0x33, 0x00])  # 3 rust


def lzw_codes(pixels):
    clear, end = 4, 5
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(clear)
        codes.extend(pixels[i:i + 2])
    codes.append(end)
    return codes


def pack_codes(codes, width=3):
    out, acc, bits = bytearray(), 0, 0
    for code in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    return bytes(out)


def gif(width, height, pixel):
    pixels = [pixel(x, y) for y in range(height) for x in range(width)]
    data = pack_codes(lzw_codes(pixels))
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + PALETTE
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
            + b"\x02" + blocks + b"\x00\x3b")


def arrow(x, y):        # leave-site: a rust arrow pointing right
    return 3 if (y in (5, 6) and 2 <= x <= 10) or abs(y - 5.5) + x - 8 <= 3.5 and x >= 8 else 0


def envelope(x, y):     # mail-to: a navy envelope outline
    edge = x in (1, 14) or y in (1, 10)
    flap = y <= 7 and x in (y, 15 - y)
    return 1 if (1 <= x <= 14 and 1 <= y <= 10) and (edge or flap) else 0


def logo(x, y):         # logo: a navy bar with a rust square
    return 3 if 3 <= x <= 10 and 3 <= y <= 12 else 1 if 2 <= y <= 13 else 0


def tile(x, y):         # page background: a faint check
    return 2 if (x // 4 + y // 4) % 2 else 0


def hover(x, y):        # hover state of the navigation button
    return 3 if 1 <= y <= 14 else 0


IMAGES = {
    "leave-site.gif": (16, 12, arrow),
    "mail-to.gif": (16, 12, envelope),
    "logo.gif": (48, 16, logo),
    "backgrnd.gif": (8, 8, tile),
    "button_over.gif": (24, 16, hover),
}

if __name__ == "__main__":
    folder = pathlib.Path(__file__).resolve().parent / "web" / "images"
    folder.mkdir(parents=True, exist_ok=True)
    for name, (w, h, pixel) in IMAGES.items():
        (folder / name).write_bytes(gif(w, h, pixel))
