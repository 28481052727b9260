#!/usr/bin/env python3
"""Draws the pictures of the e-map windows (hot-point icons, the map view's
panel buttons and zoom slider, the thumbnail's fold button, the close mark,
the bottom-strip buttons of the editor and the window logo) as plain shapes,
writes them beside this script and lists the compiled-in ones in emap.qrc.
The PNGs are committed; run it again after changing a picture."""
import math
import os

from draw_pictures import HERE, write_png, vertical

CLEAR = (0, 0, 0, 0)
BLUE = (70, 110, 190, 255)
WHITE = (255, 255, 255, 255)


def camera(x, y):
    """16 x 16: a grey camera body with a blue lens, on a stand."""
    if 4 <= y <= 10 and 1 <= x <= 11:
        if math.hypot(x - 6, y - 7) <= 2.2:
            return BLUE
        return (200, 200, 200, 255)
    if 5 <= y <= 9 and 12 <= x <= 14 and abs(y - 7) <= (x - 11):
        return (160, 160, 160, 255)
    if 11 <= y <= 13 and 5 <= x <= 7:
        return (140, 140, 140, 255)
    if y == 14 and 3 <= x <= 9:
        return (140, 140, 140, 255)
    return CLEAR


def alarm(x, y):
    """16 x 16: a red warning triangle with a white mark."""
    top, bottom = 1, 14
    if top <= y <= bottom:
        half = (y - top) * 7.0 / (bottom - top)
        if abs(x - 7.5) <= half + 0.5:
            if abs(x - 7.5) <= 0.6 and (5 <= y <= 10 or y == 12):
                return WHITE
            return (220, 40, 40, 255)
    return CLEAR


def arrow(direction):
    """16 x 16: a dark blue triangle pointing up, down, left or right."""
    def px(x, y):
        u, v = {"up": (x, y), "down": (x, 15 - y), "left": (y, x), "right": (y, 15 - x)}[direction]
        if 4 <= v <= 11 and abs(u - 7.5) <= (v - 4) * 0.6 + 0.5:
            return BLUE
        return CLEAR
    return px


def sign(plus):
    """16 x 16: a blue disc with a white plus or minus."""
    def px(x, y):
        if math.hypot(x - 7.5, y - 7.5) > 7.5:
            return CLEAR
        if abs(y - 7.5) <= 1 and abs(x - 7.5) <= 4.5:
            return WHITE
        if plus and abs(x - 7.5) <= 1 and abs(y - 7.5) <= 4.5:
            return WHITE
        return BLUE
    return px


def groove(x, y):
    """10 x 120: the slider's track, a light grey bar with a darker edge."""
    if x in (0, 9):
        return (150, 150, 150, 255)
    return (215, 215, 215, 255)


def block(x, y):
    """20 x 9: the slider's handle."""
    if y in (0, 8) or x in (0, 19):
        return (50, 80, 150, 255)
    return BLUE


def corner(unfold):
    """15 x 15: the thumbnail's fold button, a triangle towards the corner
    it unfolds to (bottom right) or folds to (top left)."""
    def px(x, y):
        inside = x + y <= 13 if not unfold else x + y >= 15
        if x in (0, 14) or y in (0, 14):
            return (90, 90, 90, 255)
        return (120, 160, 220, 255) if inside else (240, 240, 240, 255)
    return px


def close_white(x, y):
    """16 x 16: a white cross on a red disc."""
    if math.hypot(x - 7.5, y - 7.5) > 7.5:
        return CLEAR
    if (abs(x - y) <= 1 or abs(x + y - 15) <= 1) and 3 <= x <= 12:
        return WHITE
    return (200, 50, 50, 255)


def button(top, bottom):
    """100 x 24: a rounded button face in a vertical gradient."""
    fill = vertical(top + (255,), bottom + (255,), 24)

    def px(x, y):
        r = 4
        cx = min(max(x + 0.5, r), 100 - r)
        cy = min(max(y + 0.5, r), 24 - r)
        if math.hypot(x + 0.5 - cx, y + 0.5 - cy) > r:
            return CLEAR
        return fill(x, y)
    return px


def logo(x, y):
    """64 x 64: a folded map with a pin, the program's mark on the window strip."""
    if math.hypot(x - 40, y - 22) <= 7:
        return (220, 50, 50, 255) if math.hypot(x - 40, y - 22) > 2.5 else WHITE
    if y > 22 and abs(x - 40) <= (36 - y) * 0.5:
        return (220, 50, 50, 255)
    if 14 <= y <= 52 and 8 <= x <= 56:
        panel = (x - 8) // 16
        return (110, 160, 90, 255) if panel % 2 == 0 else (150, 200, 120, 255)
    return CLEAR


PICTURES = [
    ("images/map_camera.png", 16, 16, camera),
    ("images/map_Alarm.png", 16, 16, alarm),
    ("images/up.png", 16, 16, arrow("up")),
    ("images/down.png", 16, 16, arrow("down")),
    ("images/left.png", 16, 16, arrow("left")),
    ("images/right.png", 16, 16, arrow("right")),
    ("images/larger.png", 16, 16, sign(True)),
    ("images/smaller.png", 16, 16, sign(False)),
    ("images/groove.png", 10, 120, groove),
    ("images/block.png", 20, 9, block),
    ("images/topleft.png", 15, 15, corner(False)),
    ("images/bottomright.png", 15, 15, corner(True)),
    ("resources/icon/close_white.png", 16, 16, close_white),
    ("resources/buttons/button1_normal.png", 100, 24, button((110, 140, 200), (60, 90, 160))),
    ("resources/buttons/button1_hover.png", 100, 24, button((140, 170, 225), (80, 115, 190))),
    ("resources/buttons/button1_press.png", 100, 24, button((50, 80, 150), (90, 120, 185))),
]


def main():
    for name, w, h, px in PICTURES:
        write_png(os.path.join(HERE, name), w, h, px)
    # Not compiled in: the window finds it beside the program.
    write_png(os.path.join(HERE, "..", "Resources", "logo.png"), 64, 64, logo)
    with open(os.path.join(HERE, "emap.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for name, _, _, _ in sorted(PICTURES):
            f.write("    <file>%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
