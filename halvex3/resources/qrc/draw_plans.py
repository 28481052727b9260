#!/usr/bin/env python3
"""Draws the plan pages' pictures as plain shapes: the storage plan's week
table background (an hour ruler whose marks fall on the borders of the 48
half-hour columns, day stripes, cell lines) and a green left arrow for the
add buttons. Writes them under resources/ beside this script and lists them
in plans.qrc. The PNGs are committed; run it again after changing one."""
import os

from draw_pictures import HERE, write_png

# Must match the column widths of the week table and its place in the picture.
WIDTHS = [13, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13, 12, 12, 13, 13,
          12, 12, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13, 13, 11, 13, 13]
GRID_X, GRID_Y, ROW_H, DAYS = 36, 28, 30, 7
W, H = 638, 265

CLEAR = (0, 0, 0, 0)
PAPER = (252, 252, 252, 255)
STRIPE = (240, 243, 247, 255)
CELL_LINE = (222, 226, 232, 255)
HOUR_LINE = (170, 176, 186, 255)
TEXT = (110, 110, 110, 255)
GREEN = (46, 160, 67, 255)

# 3 x 5 digits for the hour numbers.
DIGITS = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
}

BORDERS = [GRID_X]
for w in WIDTHS:
    BORDERS.append(BORDERS[-1] + w)
HOUR_X = BORDERS[::2]  # 25 hour marks, 0 to 24
GRID_RIGHT = BORDERS[-1]
GRID_BOTTOM = GRID_Y + DAYS * ROW_H

LABELS = {}
for hour, x in enumerate(HOUR_X):
    text = str(hour)
    left = x - (len(text) * 4 - 1) // 2
    left = min(left, W - len(text) * 4)  # the last one stays inside the picture
    for i, ch in enumerate(text):
        for row, bits in enumerate(DIGITS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    LABELS[(left + i * 4 + col, 8 + row)] = True


def background(x, y):
    if (x, y) in LABELS:
        return TEXT
    in_columns = GRID_X <= x <= GRID_RIGHT
    if in_columns and 16 <= y < GRID_Y:
        if x in HOUR_X:
            return HOUR_LINE
        if x in BORDERS and y >= 22:
            return HOUR_LINE
    if in_columns and GRID_Y <= y <= GRID_BOTTOM:
        if x in HOUR_X:
            return HOUR_LINE
        if x in BORDERS or (y - GRID_Y) % ROW_H == 0:
            return CELL_LINE
        return STRIPE if ((y - GRID_Y) // ROW_H) % 2 else PAPER
    return CLEAR


def arrow_left(x, y):
    """16 x 16: a green arrow pointing left."""
    if 6 <= x <= 13 and 6 <= y <= 9:
        return GREEN
    if 2 <= x <= 7 and abs(y - 7.5) <= x - 1.5:
        return GREEN
    return CLEAR


PICTURES = [
    ("resources/images/storeplanback.png", W, H, background),
    ("resources/images/arrow_left_green.png", 16, 16, arrow_left),
]


def main():
    for rel, w, h, px in PICTURES:
        write_png(os.path.join(HERE, rel), w, h, px)
    with open(os.path.join(HERE, "plans.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        for rel, *_ in sorted(PICTURES):
            f.write("    <file>%s</file>\n" % rel)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
