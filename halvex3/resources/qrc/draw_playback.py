#!/usr/bin/env python3
"""Draws the download list's pictures (a grey camera, the pause-held block and
a grey close cross) as plain shapes, writes them under resources/ beside this
script and lists them in playback.qrc. The PNGs are committed; run it again
after changing a picture."""
import os

from draw_pictures import HERE, write_png

CLEAR = (0, 0, 0, 0)
GREY = (130, 130, 130, 255)
DARK = (90, 90, 90, 255)


def camera(x, y):
    """24 x 24: a box body with a lens and a small viewfinder."""
    if 3 <= x <= 16 and 7 <= y <= 17:
        if (x - 9.5) ** 2 + (y - 12) ** 2 <= 9:
            return DARK
        return GREY
    if 17 <= x <= 21 and 9 + (x - 17) // 2 >= y >= 15 - (x - 17) // 2 - 6 and 9 <= y <= 15:
        return GREY
    return CLEAR


def block(x, y):
    """16 x 16: two vertical bars, the look of a held (paused) download."""
    if 3 <= y <= 12 and (4 <= x <= 6 or 9 <= x <= 11):
        return DARK
    return CLEAR


def close_grey(x, y):
    """16 x 16: a grey diagonal cross."""
    if 3 <= x <= 12 and 3 <= y <= 12 and (abs(x - y) <= 1 or abs(x + y - 15) <= 1):
        return GREY
    return CLEAR


PICTURES = [
    ("resources/images/camera_gray.png", 24, 24, camera),
    ("resources/images/block.png", 16, 16, block),
    ("resources/images/close_gray.png", 16, 16, close_grey),
]


def main():
    for rel, w, h, px in PICTURES:
        write_png(os.path.join(HERE, rel), w, h, px)
    with open(os.path.join(HERE, "playback.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for rel, *_ in sorted(PICTURES):
            f.write("    <file>%s</file>\n" % rel)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
