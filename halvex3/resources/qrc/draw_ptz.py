#!/usr/bin/env python3
"""Draws the pictures of the PTZ panel and its setup dialogs (plain shapes and
colours) into ptz/ beside this script and writes ptz.qrc, which files each
under the ":/resources/..." name the widgets use. Run it again after changing
a picture; the PNGs are committed."""
import math
import os

from draw_pictures import write_png, vertical

HERE = os.path.dirname(os.path.abspath(__file__))

INK = (50, 60, 80, 255)
CLEAR = (0, 0, 0, 0)


def lens(kind, shape):
    """16 x 16 lens icon: a magnifier (zoom), a ring (iris) or a square
    frame (focus) with a plus or a minus inside."""
    def px(x, y):
        cx, cy = 7.5, 7.5
        r = math.hypot(x - cx, y - cy)
        inside_sign = abs(y - cy) <= 0.6 and 5 <= x <= 10
        if kind == "plus":
            inside_sign = inside_sign or (abs(x - cx) <= 0.6 and 5 <= y <= 10)
        if shape == "zoom":
            if 5.5 <= r <= 7.0 and not (x >= 12 and y >= 12):
                return INK
            if x == y and x >= 12:
                return INK
        elif shape == "iris":
            if 6.0 <= r <= 7.5:
                return INK
        elif shape == "focus":
            if (x in (1, 14) and 1 <= y <= 14) or (y in (1, 14) and 1 <= x <= 14):
                if not (4 <= x <= 11 or 4 <= y <= 11):
                    return INK
        if inside_sign:
            return INK
        return CLEAR
    return px


def jump(x, y):
    """16 x 16: a location pin with an arrow into it (go to preset)."""
    r = math.hypot(x - 9.5, y - 6.0)
    if 2.0 <= r <= 3.5:
        return INK
    if y >= 9 and abs(x - 9.5) <= (15 - y) * 0.45 and y <= 14:
        return INK
    if y == 6 and 0 <= x <= 5:
        return INK
    if abs(y - 6) == 1 and x == 4 or abs(y - 6) == 2 and x == 3:
        return INK
    return CLEAR


def gear(x, y):
    """16 x 16: a cog wheel (setup)."""
    dx, dy = x - 7.5, y - 7.5
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    tooth = math.cos(8 * a) > 0.3
    if r <= 2.0:
        return CLEAR
    if r <= 5.0 or (r <= 7.2 and tooth):
        return INK
    return CLEAR


def switch(on):
    """31 x 17: a rounded slide switch, green with the knob right when on,
    grey with the knob left when off."""
    track = (60, 170, 80, 255) if on else (170, 170, 170, 255)
    knob_x = 22.0 if on else 8.0

    def px(x, y):
        # Rounded track: a rectangle with half-circle ends of radius 8.
        cx = min(max(x, 8), 22)
        if math.hypot(x - cx, y - 8) > 8.3:
            return CLEAR
        if math.hypot(x - knob_x, y - 8) <= 6.0:
            return (255, 255, 255, 255)
        return track
    return px


def down_arrow(x, y):
    """9 x 6: a dark triangle pointing down."""
    if abs(x - 4) <= 4 - y * 0.8 and y <= 5:
        return (70, 70, 70, 255)
    return CLEAR


PICTURES = {
    "icon/image_enlarg.png": (16, 16, lens("plus", "zoom")),
    "icon/image_narrow.png": (16, 16, lens("minus", "zoom")),
    "icon/aperture_enlarg.png": (16, 16, lens("plus", "iris")),
    "icon/aperture_narrow.png": (16, 16, lens("minus", "iris")),
    "icon/focus_enlarg.png": (16, 16, lens("plus", "focus")),
    "icon/focus_narrow.png": (16, 16, lens("minus", "focus")),
    "icon/preset_jump.png": (16, 16, jump),
    "icon/config.png": (16, 16, gear),
    "images/on.png": (31, 17, switch(True)),
    "images/off.png": (31, 17, switch(False)),
    "images/downarrow.png": (9, 6, down_arrow),
    "buttons/button_gray.png": (76, 20, vertical((240, 240, 240, 255), (205, 205, 205, 255), 20)),
    "buttons/button2_disable.png": (76, 20, vertical((190, 190, 190, 255), (160, 160, 160, 255), 20)),
    "buttons/button2_hover.png": (76, 20, vertical((90, 160, 230, 255), (50, 115, 190, 255), 20)),
    "buttons/button2_press.png": (76, 20, vertical((40, 95, 165, 255), (70, 135, 205, 255), 20)),
}


def main():
    names = sorted(PICTURES)
    for name in names:
        w, h, px = PICTURES[name]
        write_png(os.path.join(HERE, "ptz", name), w, h, px)
    with open(os.path.join(HERE, "ptz.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in names:
            f.write("    <file alias=\"resources/%s\">ptz/%s</file>\n" % (name, name))
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
