#!/usr/bin/env python3
"""Draws the pictures of the TV-wall pages (the monitor's one- and
four-picture division toggles and the on/off switch of the decoder-output
panel) as plain shapes, writes them beside this script and lists them in
tvwall.qrc. The PNGs are committed; run it again after changing a picture."""
import os

from draw_pictures import HERE, write_png

CLEAR = (0, 0, 0, 0)
FRAME = (90, 100, 120, 255)
FILL = (200, 215, 235, 255)


def division(parts):
    """17 x 17: a screen frame split into parts x parts panes."""
    def px(x, y):
        if not (1 <= x <= 15 and 2 <= y <= 14):
            return CLEAR
        if x in (1, 15) or y in (2, 14):
            return FRAME
        if parts == 2 and (x == 8 or y == 8):
            return FRAME
        return FILL
    return px


def switch(on):
    """31 x 17: a rounded track with the knob right (on, green) or left (off)."""
    track = (80, 170, 90, 255) if on else (170, 170, 175, 255)
    knob_x = 22 if on else 8

    def px(x, y):
        dx = (x - knob_x) ** 2 + (y - 8) ** 2
        if dx <= 36:
            return (255, 255, 255, 255)
        inside = 8 <= x <= 22 and 2 <= y <= 14
        for cx in (8, 22):
            if (x - cx) ** 2 + (y - 8) ** 2 <= 42:
                inside = True
        return track if inside else CLEAR
    return px


PICTURES = [
    ("resources/icon/div1.png", 17, 17, division(1)),
    ("resources/icon/div4.png", 17, 17, division(2)),
    ("resources/icon/switch_on.png", 31, 17, switch(True)),
    ("resources/icon/switch_off.png", 31, 17, switch(False)),
]


def main():
    for name, w, h, px in PICTURES:
        write_png(os.path.join(HERE, name), w, h, px)
    with open(os.path.join(HERE, "tvwall.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for name, _, _, _ in sorted(PICTURES):
            f.write("    <file>%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
