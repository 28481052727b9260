#!/usr/bin/env python3
"""Draws the main window's own pictures (plain shapes and colours): the
compiled-in title strip, system buttons and window icon listed in core.qrc,
and the logo and login background copied to ../Resources beside the program.
Run it again after changing a picture; the PNGs are committed."""
import os

from draw_pictures import write_png

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.join(os.path.dirname(HERE), "Resources")

# A 5x7 block font for the few letters the logo needs.
FONT = {
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
}


def text_mask(text, scale):
    cols = []
    for ch in text:
        rows = FONT[ch]
        for c in range(5):
            cols.append([rows[r][c] == "1" for r in range(7)])
        cols.append([False] * 7)
    width = len(cols) * scale
    return width, 7 * scale, lambda x, y: cols[x // scale][y // scale]


def logo(accent):
    w, h = 230, 40
    tw, th, mask = text_mask("HALVEX", 3)
    ox, oy = 14, (h - th) // 2

    def px(x, y):
        inside = ox <= x < ox + tw and oy <= y < oy + th and mask(x - ox, y - oy)
        if inside:
            return (240, 240, 240, 255)
        if x >= ox + tw + 8 and x < ox + tw + 14 and oy <= y < oy + th:
            return accent + (255,)
        return (0, 0, 0, 0)
    return w, h, px


def title_back(w, h):
    def px(x, y):
        t = y / (h - 1)
        v = int(78 - 20 * t)
        return (v, v, v + 4, 255)
    return px


def sys_strip(x, y):
    if x in (23, 47):
        return (120, 120, 120, 255)
    return (52, 52, 56, 255)


def mini(x, y):
    if 8 <= x <= 15 and y in (10, 11):
        return (255, 255, 255, 255)
    return (90, 90, 96, 255)


def maxi(x, y):
    if 7 <= x <= 16 and 3 <= y <= 12 and (x in (7, 16) or y in (3, 4, 12)):
        return (255, 255, 255, 255)
    return (90, 90, 96, 255)


def close(x, y):
    cx, cy = x - 14, y - 8
    if -4 <= cx <= 4 and (abs(cx - cy) <= 0 or abs(cx + cy) <= 0) and -4 <= cy <= 4:
        return (255, 255, 255, 255)
    return (200, 40, 40, 255)


def icon(x, y):
    cx, cy = x - 15.5, y - 15.5
    r = (cx * cx + cy * cy) ** 0.5
    if r < 6:
        return (20, 20, 24, 255)
    if r < 11:
        return (0, 160, 220, 255)
    if r < 15:
        return (66, 66, 66, 255)
    return (0, 0, 0, 0)


def login_back(x, y):
    t = y / 299
    return (int(40 + 30 * t), int(44 + 30 * t), int(52 + 40 * t), 255)


COMPILED = {
    "images/titleBack.png": (64, 40, title_back(64, 40)),
    "buttons/sysbtn.png": (76, 16, sys_strip),
    "buttons/sys_mini.png": (24, 16, mini),
    "buttons/sys_max.png": (24, 16, maxi),
    "buttons/sys_close.png": (28, 16, close),
    "icon/icon.png": (32, 32, icon),
}

BESIDE = {
    "NVRLogoText_English.png": logo((0, 200, 230)),
    "NVRLogoText_\u7b80\u4f53\u4e2d\u6587.png": logo((230, 60, 40)),
    "loginDlg_back.png": (400, 300, login_back),
}


def main():
    names = sorted(COMPILED)
    for name in names:
        w, h, px = COMPILED[name]
        write_png(os.path.join(HERE, "resources", name), w, h, px)
    with open(os.path.join(HERE, "core.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in names:
            f.write("    <file>resources/%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")
    for name, (w, h, px) in BESIDE.items():
        write_png(os.path.join(RESOURCES, name), w, h, px)


if __name__ == "__main__":
    main()
