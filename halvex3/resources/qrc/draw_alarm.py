#!/usr/bin/env python3
"""Draws the alarm picture of the notice bar (a red warning triangle with a
white mark) and writes alarm.qrc listing it. Run it again after changing the
picture; the PNG is committed."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_pictures import HERE, write_png  # noqa: E402

SIZE = 20


def triangle(x, y):
    # Apex at the top centre, base along the bottom row.
    cx = (SIZE - 1) / 2
    half = (y + 1) / 2
    inside = abs(x - cx) <= half and y >= 1 and y <= SIZE - 2
    if not inside:
        return (0, 0, 0, 0)
    mark = abs(x - cx) <= 1 and (6 <= y <= 12 or 15 <= y <= 16)
    return (255, 255, 255, 255) if mark else (220, 30, 30, 255)


def main():
    rel = "resources/images/alarm.png"
    write_png(os.path.join(HERE, rel), SIZE, SIZE, triangle)
    with open(os.path.join(HERE, "alarm.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/">\n')
        f.write("    <file>%s</file>\n" % rel)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
