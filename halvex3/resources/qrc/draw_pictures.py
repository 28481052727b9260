#!/usr/bin/env python3
"""Draws the program's compiled-in pictures (plain shapes and colours) and
writes them under resources/ beside this script, with halvex3.qrc listing them.
Run it again after changing a picture; the PNGs are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def solid(rgba):
    return lambda x, y: rgba


def vertical(top, bottom, height):
    def px(x, y):
        t = y / max(1, height - 1)
        return tuple(int(round(a + (b - a) * t)) for a, b in zip(top, bottom))
    return px


def pad(fill, line):
    """The round direction pad: a disc of radius 62 around (63, 63) with a ring
    line at radius 25 and the eight sector borders."""
    def px(x, y):
        dx, dy = x - 63, y - 63
        r = math.hypot(dx, dy)
        if r > 62.5:
            return (0, 0, 0, 0)
        if abs(r - 25) < 0.8 or r > 61.5:
            return line
        if r > 25:
            a = math.degrees(math.atan2(dy, dx)) % 45.0
            if abs(a - 22.5) < 0.9 * 45 / (2 * math.pi * r) * 8:
                return line
        return fill
    return px


def sign(kind, fg, bg):
    """16 x 16: a minus, a plus or a magnifier on a plain background."""
    def px(x, y):
        horizontal = 3 <= x <= 12 and 7 <= y <= 8
        vertical_bar = 7 <= x <= 8 and 3 <= y <= 12
        if kind == "minus" and horizontal:
            return fg
        if kind == "plus" and (horizontal or vertical_bar):
            return fg
        if kind == "search":
            r = math.hypot(x - 6.5, y - 6.5)
            if 3.5 <= r <= 5.0 or (x == y and 10 <= x <= 14) or (x == y + 1 and 10 <= x <= 14):
                return fg
        return bg
    return px


def arrow_left(x, y):
    # 8 x 12: a white triangle pointing left.
    half = 6
    if abs(y - 5.5) <= (x + 0.5) * half / 8:
        return (255, 255, 255, 255)
    return (0, 0, 0, 0)


def add_button(x, y):
    # 185 x 30: a green plus sign after the 20-pixel margin the style keeps.
    if 24 <= x <= 44 and 13 <= y <= 16 or 33 <= x <= 35 and 5 <= y <= 24:
        return (30, 150, 60, 255)
    return (0, 0, 0, 0)


PICTURES = {
    "images/eladtic.png": (243, 20, vertical((40, 80, 140, 255), (20, 50, 100, 255), 20)),
    "images/drawer_hover.png": (200, 30, vertical((70, 150, 230, 255), (30, 100, 190, 255), 30)),
    "images/arrow_left.png": (8, 12, arrow_left),
    "images/button_blue_100X25.png": (100, 25, vertical((60, 140, 220, 255), (25, 90, 170, 255), 25)),
    "images/button_gray.png": (16, 16, vertical((235, 235, 235, 255), (200, 200, 200, 255), 16)),
    "images/search.png": (20, 20, sign("search", (90, 90, 90, 255), (0, 0, 0, 0))),
    # Normal, hover and pressed pad: blue-gray, green, orange.
    "images/PTZButton.png": (127, 127, pad((110, 130, 160, 255), (60, 70, 90, 255))),
    "images/PTZButton_hover.png": (127, 127, pad((90, 200, 110, 255), (40, 110, 50, 255))),
    "images/PTZButton_press.png": (127, 127, pad((240, 150, 40, 255), (150, 80, 10, 255))),
    "icon/sub.png": (16, 16, sign("minus", (50, 50, 50, 255), (0, 0, 0, 0))),
    "icon/plus.png": (16, 16, sign("plus", (50, 50, 50, 255), (0, 0, 0, 0))),
    "buttons/Button_Add.png": (185, 30, add_button),
}


def main():
    names = sorted(PICTURES)
    for name in names:
        w, h, px = PICTURES[name]
        write_png(os.path.join(HERE, "resources", name), w, h, px)
    with open(os.path.join(HERE, "halvex3.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in names:
            f.write("    <file>resources/%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
