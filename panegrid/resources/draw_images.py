#!/usr/bin/env python3
"""Draws the pane grid's pictures into images/ (run it after changing them).

Plain shapes in flat colours, written with the standard library only. Where a
button switches pictures by state (record/unrecord, audio/unaudio, normal and
pressed split buttons, play/pause, normal and pressed bar buttons) the two
pictures differ clearly in colour, so a screen grab can tell them apart.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")


def png(path, w, h, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)


def rgba(c):
    return (c[0], c[1], c[2], 255)


def square(colour, size=16):
    def px(x, y):
        return rgba(colour) if 3 <= x < size - 3 and 3 <= y < size - 3 else CLEAR
    return size, size, px


def disc(colour, size=16):
    def px(x, y):
        c = (size - 1) / 2
        return rgba(colour) if (x - c) ** 2 + (y - c) ** 2 <= (size / 2 - 2) ** 2 else CLEAR
    return size, size, px


def triangle(colour, size=16, flip=False):
    def px(x, y):
        xx = size - 1 - x if flip else x
        return rgba(colour) if 3 <= xx < size - 3 and abs(y - size / 2) <= (xx - 3) / 2 else CLEAR
    return size, size, px


def bars(colour, size=16):
    def px(x, y):
        return rgba(colour) if 3 <= y < size - 3 and (4 <= x < 7 or 9 <= x < 12) else CLEAR
    return size, size, px


def plate(colour, w, h, mark):
    # A filled plate with a lighter mark in the middle.
    def px(x, y):
        if x == 0 or y == 0 or x == w - 1 or y == h - 1:
            return (90, 90, 90, 255)
        if abs(x - w // 2) <= mark and abs(y - h // 2) <= mark:
            return (255, 255, 255, 255)
        return rgba(colour)
    return w, h, px


def arrow(dx, dy, size=32):
    # A ring with an arrow head pointing (dx, dy); the centre picture is a dot.
    def px(x, y):
        cx = cy = (size - 1) / 2
        rx, ry = x - cx, y - cy
        r2 = rx * rx + ry * ry
        if (dx, dy) == (0, 0):
            return (255, 200, 0, 255) if r2 <= 36 else CLEAR
        along = (rx * dx + ry * dy) / (dx * dx + dy * dy) ** 0.5
        across = abs(rx * dy - ry * dx) / (dx * dx + dy * dy) ** 0.5
        if 2 <= along <= 14 and across <= (14 - along) / 1.5:
            return (255, 200, 0, 255)
        if 36 <= r2 <= 49:
            return (0, 0, 0, 255)
        return CLEAR
    return size, size, px


IMAGES = {
    # Tool bar of the live grid.
    "stop.png": square((200, 40, 40)),
    "snapshot.png": disc((60, 60, 200)),
    "unrecord.png": disc((150, 150, 150)),
    "record.png": disc((230, 0, 0)),
    "unaudio.png": bars((150, 150, 150)),
    "audio.png": bars((0, 170, 0)),
    "slideBlock.png": plate((70, 130, 200), 12, 12, 1),
    # Playback pane.
    "configIcon.png": disc((100, 100, 100)),
    "play_open.png": plate((200, 200, 200), 40, 20, 3),
    "play_open_press.png": plate((120, 120, 220), 40, 20, 3),
    "play_screenshot.png": plate((200, 200, 200), 39, 20, 5),
    "play_screenshot_press.png": plate((120, 120, 220), 39, 20, 5),
    "play_save.png": plate((200, 200, 200), 40, 20, 7),
    "play_save_press.png": plate((220, 60, 60), 40, 20, 7),
    "pause.png": bars((60, 60, 60)),
    "play.png": triangle((0, 150, 0)),
    "stop_normal.png": square((90, 90, 90)),
    "stop_press.png": square((220, 60, 60)),
    "slow_normal.png": triangle((90, 90, 90), flip=True),
    "slow_press.png": triangle((40, 120, 220), flip=True),
    "fast_normal.png": triangle((90, 90, 90)),
    "fast_press.png": triangle((40, 120, 220)),
    # PTZ cursor pictures: direction 0 … 8.
    "ptzcenter.png": arrow(0, 0),
    "ptzup.png": arrow(0, -1),
    "ptzdown.png": arrow(0, 1),
    "ptzleft.png": arrow(-1, 0),
    "ptzright.png": arrow(1, 0),
    "ptzleftup.png": arrow(-1, -1),
    "ptzleftdown.png": arrow(-1, 1),
    "ptzrightup.png": arrow(1, -1),
    "ptzrightdown.png": arrow(1, 1),
}

# Split buttons 1, 4, 6, 8, 9, 16: light when normal, blue when pressed; the
# number of marks tells them apart.
for i in range(1, 7):
    for state, colour in (("normal", (230, 230, 230)), ("press", (40, 120, 220))):
        def px(x, y, colour=colour, i=i):
            if x == 0 or y == 0 or x == 40 or y == 24:
                return (150, 150, 150, 255)
            if 9 <= y <= 15 and any(6 + 5 * k <= x <= 8 + 5 * k for k in range(i)):
                return (0, 0, 0, 255)
            return rgba(colour)
        IMAGES["button%d %s.png" % (i, state)] = (41, 25, px)

if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for name, (w, h, px) in sorted(IMAGES.items()):
        png(os.path.join(OUT, name), w, h, px)
    with open(os.path.join(os.path.dirname(HERE), "panegrid.qrc"), "w") as f:
        f.write("<RCC>\n  <qresource prefix=\"/\">\n")
        for name in sorted(IMAGES):
            f.write("    <file>resources/images/%s</file>\n" % name)
        f.write("  </qresource>\n</RCC>\n")
