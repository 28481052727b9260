#!/usr/bin/env python3
"""Draws the live-view device tree's icons (plain shapes, 16 x 16) under
resources/icon/ beside this script and lists them in devicetree.qrc. Run it
again after changing a picture; the PNGs are committed."""
import os

from draw_pictures import HERE, write_png

CLEAR = (0, 0, 0, 0)
LINE = (40, 40, 40, 255)
ON = (60, 170, 80, 255)     # logged in / video open
OFF = (150, 150, 150, 255)  # not logged in / no video


def area(x, y):
    """A folder: tab on the top left, body below."""
    if 2 <= y <= 4 and 1 <= x <= 6:
        return (200, 150, 50, 255)
    if 4 <= y <= 13 and 1 <= x <= 14:
        edge = y in (4, 13) or x in (1, 14)
        return (150, 100, 20, 255) if edge else (235, 185, 80, 255)
    return CLEAR


def recorder(fill):
    """A flat box with two lamps on its front."""
    def px(x, y):
        if 4 <= y <= 11 and 1 <= x <= 14:
            if y in (4, 11) or x in (1, 14):
                return LINE
            if y in (7, 8) and x in (11, 12):
                return (255, 255, 255, 255)
            return fill
        return CLEAR
    return px


def camera(fill):
    """A box camera: body with a lens at the right and a foot below."""
    def px(x, y):
        if 4 <= y <= 9 and 1 <= x <= 10:
            return LINE if y in (4, 9) or x in (1, 10) else fill
        if 5 <= y <= 8 and 11 <= x <= 14:
            return LINE
        if 10 <= y <= 13 and 5 <= x <= 6:
            return LINE
        if y == 13 and 3 <= x <= 8:
            return LINE
        return CLEAR
    return px


def dome(fill):
    """A network camera: a half disc on a base line."""
    def px(x, y):
        dx, dy = x - 7.5, y - 11.0
        if y == 12 and 1 <= x <= 14:
            return LINE
        if y <= 11 and dx * dx + dy * dy <= 42:
            return LINE if dx * dx + dy * dy >= 28 else fill
        return CLEAR
    return px


PICTURES = {
    "icon/Area.png": area,
    "icon/DVRConnected.png": recorder(ON),
    "icon/DVRDisConnected.png": recorder(OFF),
    "icon/CameraConnected.png": camera(ON),
    "icon/CamearDisconnected.png": camera(OFF),
    "icon/IPC.png": dome(ON),
    "icon/IPCDiscon.png": dome(OFF),
}


def main():
    names = sorted(PICTURES)
    for name in names:
        write_png(os.path.join(HERE, "resources", name), 16, 16, PICTURES[name])
    with open(os.path.join(HERE, "devicetree.qrc"), "w") as f:
        f.write("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
        for name in names:
            f.write("    <file>resources/%s</file>\n" % name)
        f.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
