#!/usr/bin/env python3
"""Draws the screen-division button pictures of the live side panel (a small
grid of panes per division, plain and checked) and writes live.qrc listing
them. Run it again after changing a picture; the PNGs are committed."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_pictures import HERE, write_png  # noqa: E402

W, H = 40, 21
LEFT, TOP, SIZE_W, SIZE_H = 8, 2, 24, 17  # the drawn screen inside the picture

# Division -> list of cells (column, row, width, height) on an n x n grid.
def square(n):
    return n, [(c, r, 1, 1) for r in range(n) for c in range(n)]


def big_corner(n):
    """One large pane of (n-1) x (n-1) at the top left, the rest small."""
    cells = [(0, 0, n - 1, 1 * (n - 1))]
    cells += [(n - 1, r, 1, 1) for r in range(n)]
    cells += [(c, n - 1, 1, 1) for c in range(n - 1)]
    return n, cells


DIVISIONS = {
    "images/1": square(1),
    "images/4": square(2),
    "images/6": big_corner(3),
    "images/7": big_corner(4),   # the 8-pane division
    "images/9": square(3),
    "images/16": square(4),
    "buttons/25": square(5),
    "buttons/36": square(6),
}

PLAIN = {"back": (238, 238, 238, 255), "pane": (255, 255, 255, 255), "line": (110, 110, 110, 255)}
CHECKED = {"back": (214, 232, 247, 255), "pane": (120, 180, 228, 255), "line": (30, 80, 150, 255)}


def picture(grid, colours):
    n, cells = grid
    def edge(v, total, count):
        return [round(total * i / count) for i in range(count + 1)]
    xs = edge(0, SIZE_W - 1, n)
    ys = edge(0, SIZE_H - 1, n)
    def px(x, y):
        gx, gy = x - LEFT, y - TOP
        if not (0 <= gx < SIZE_W and 0 <= gy < SIZE_H):
            return colours["back"]
        for c, r, w, h in cells:
            x0, x1 = xs[c], xs[c + w]
            y0, y1 = ys[r], ys[r + h]
            if x0 <= gx <= x1 and y0 <= gy <= y1:
                if gx in (x0, x1) or gy in (y0, y1):
                    return colours["line"]
                return colours["pane"]
        return colours["line"]
    return px


def main():
    files = []
    for name, grid in DIVISIONS.items():
        for suffix, colours in (("", PLAIN), ("checked", CHECKED)):
            rel = "resources/%s%s.png" % (name, suffix)
            write_png(os.path.join(HERE, rel), W, H, picture(grid, colours))
            files.append(rel)
    with open(os.path.join(HERE, "live.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for rel in sorted(files):
            f.write("    <file>%s</file>\n" % rel)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
