#!/usr/bin/env python3
"""Draws the pictures of the live view's tools panels (on/off switches, the
more-tools icons, the dialog buttons) as plain shapes, writes them under
resources/ beside this script and lists them in tools.qrc. The PNGs are
committed; run it again after changing a picture."""
import math
import os

from draw_pictures import HERE, write_png, vertical

CLEAR = (0, 0, 0, 0)


def rounded(w, h, r, inside):
    """A rounded rectangle of w x h with corner radius r; inside(x, y) colours it."""
    def px(x, y):
        cx = min(max(x + 0.5, r), w - r)
        cy = min(max(y + 0.5, r), h - r)
        if math.hypot(x + 0.5 - cx, y + 0.5 - cy) > r:
            return CLEAR
        return inside(x, y)
    return px


def switch(on):
    """31 x 17 slide switch: a track (green when on, grey when off) with a
    white knob at the right (on) or left (off)."""
    track = (60, 170, 80, 255) if on else (150, 150, 150, 255)
    knob_x = 22.5 if on else 8.5

    def inside(x, y):
        if math.hypot(x + 0.5 - knob_x, y + 0.5 - 8.5) <= 6.5:
            return (255, 255, 255, 255)
        return track
    return rounded(31, 17, 8.5, inside)


def map_icon(x, y):
    """16 x 16: a folded map of three panels with a red pin."""
    if math.hypot(x - 10.5, y - 5.5) <= 2.5:
        return (210, 40, 40, 255)
    if 2 <= y <= 13 and 1 <= x <= 14:
        panel = (x - 1) // 5
        shade = (120, 170, 90, 255) if panel % 2 == 0 else (150, 200, 120, 255)
        if (x - 1) % 5 == 0:
            return (70, 100, 60, 255)
        return shade
    return CLEAR


def alarm_icon(x, y):
    """16 x 16: a red bell."""
    cx = 7.5
    if 12 <= y <= 13 and abs(x - cx) <= 6:
        return (170, 30, 30, 255)
    if y == 14 and abs(x - cx) <= 1.5:
        return (170, 30, 30, 255)
    if 2 <= y <= 11:
        half = 2 + (y - 2) * 0.45
        if abs(x - cx) <= half:
            return (220, 50, 40, 255)
    if y == 1 and abs(x - cx) <= 1:
        return (170, 30, 30, 255)
    return CLEAR


def config_icon(x, y):
    """16 x 16: a grey cog wheel."""
    dx, dy = x - 7.5, y - 7.5
    r = math.hypot(dx, dy)
    if r <= 2.2:
        return CLEAR
    a = math.atan2(dy, dx)
    teeth = math.cos(8 * a) > 0.3
    if r <= 5.2 or (teeth and r <= 7.2):
        return (100, 100, 110, 255)
    return CLEAR


def button(top, bottom, border):
    """76 x 20 button face with a 1 px border and rounded corners."""
    grad = vertical(top, bottom, 20)

    def inside(x, y):
        if x == 0 or y == 0 or x == 75 or y == 19:
            return border
        return grad(x, y)
    return rounded(76, 20, 3, inside)


PICTURES = {
    "images/on.png": (31, 17, switch(True)),
    "images/off.png": (31, 17, switch(False)),
    "icon/map.png": (16, 16, map_icon),
    "icon/Alarm.png": (16, 16, alarm_icon),
    "icon/config.png": (16, 16, config_icon),
    "buttons/button_gray.png": (76, 20, button((250, 250, 250, 255), (200, 200, 200, 255), (160, 160, 160, 255))),
    "buttons/button2_disable.png": (76, 20, button((200, 200, 200, 255), (170, 170, 170, 255), (150, 150, 150, 255))),
    "buttons/button2_hover.png": (76, 20, button((90, 170, 220, 255), (50, 110, 180, 255), (40, 90, 150, 255))),
    "buttons/button2_press.png": (76, 20, button((50, 120, 170, 255), (40, 90, 150, 255), (30, 70, 120, 255))),
}


def main():
    names = sorted(PICTURES)
    for name in names:
        w, h, px = PICTURES[name]
        write_png(os.path.join(HERE, "resources", name), w, h, px)
    with open(os.path.join(HERE, "tools.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in names:
            f.write("    <file>resources/%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
