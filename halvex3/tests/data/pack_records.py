"""Packs the fixed records of the PTZ and playback stores by hand, from their
documented byte layouts, into one file per record in the given folder."""
import os
import struct
import sys

out = sys.argv[1]


def write(name, data, size):
    assert len(data) == size, (name, len(data), size)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def point(channel, number, preset, stay, speed, name, extra):
    # bytes 0..4 as single bytes, 5..35 the name (31 bytes), 36 one more byte
    return struct.pack("<5B31sB", channel, number, preset, stay, speed, name, extra)


def preset_list(reserved, count, points):
    body = b"".join(points).ljust(256 * 37, b"\0")
    return struct.pack("<ii", reserved, count) + body


def tour(number, count, points):
    return struct.pack("<HH", number, count) + b"".join(points).ljust(64 * 37, b"\0")


def tour_list(reserved, count, tours):
    return struct.pack("<ii", reserved, count) + b"".join(tours).ljust(32 * 2372, b"\0")


full_name = b"N" * 31  # fills the field: no terminator
presets = [point(1, 0, 1, 5, 3, b"Gate", 0xAB),
           point(1, 0, 2, 0, 7, full_name, 0),
           point(1, 0, 9, 255, 255, b"", 0xFF)]
write("presets.bin", preset_list(0, 3, presets), 9480)

tours = [tour(1, 3, [point(1, 0, 1, 10, 4, b"", 1), point(1, 1, 2, 20, 5, b"", 2), point(1, 2, 1, 30, 6, b"", 3)]),
         tour(4, 2, [point(1, 0, 9, 40, 7, full_name, 4), point(1, 1, 9, 50, 8, b"x", 5)])]
write("tours.bin", tour_list(0, 2, tours), 75912)

# Hostile lists: counts beyond the arrays, names filling every byte.
write("presets_300.bin", preset_list(0, 300, [point(1, 0, i, 1, 1, full_name, 0) for i in range(256)]), 9480)
write("tours_40.bin",
      tour_list(0, 40, [tour(t, 70, [point(1, j, j % 200, 1, 1, full_name, 0) for j in range(64)]) for t in range(32)]),
      75912)

# RECORD_QUERY_PARAM: 8 host bytes, login, channel, query channel, start, end,
# kind, most items, 260 host bytes.
write("query.bin", struct.pack("<8s7i260s", b"\x01host\xff\x00\x7f", 77, 3, 2, 1700000000, 1700003600, 4, 100,
                               b"192.0.2.5".ljust(260, b"\0")[:260]), 296)


# RECORD_FILE_INFO: int32, 4 bytes, 4 bytes, start, end, name[256], size, 272 bytes.
def file_item(channel, other, rtype, devch, start, end, name, size, tail):
    return struct.pack("<iBBBB4sii256sI272s", channel, 0, other, rtype, devch, b"\0\0\0\0", start, end,
                       name, size, tail)


items = [file_item(3, 0, 1, 3, 1700000000, 1700000600, b"/rec/a.264", 1024, b"\x10" * 272),
         file_item(3, 1, 2, 3, 1700000600, 1700001200, b"C" * 256, 0xFFFFFFFF, b""),
         file_item(-1, 255, 255, 255, -5, 2147483647, "Übersicht".encode(), 7, b"tail")]
write("items.bin", b"".join(items), 3 * 552)

# PLAYBACK_TIME_INFO: eleven int32.
write("time.bin", struct.pack("<11i", 901, 1, 1700000000, 1700086400, 2, 12, 3, 1, -1, 2, 0), 44)
# PLAYBACK_SVAC_INFO: two int32, password[256], flag byte, 3 reserved, show type.
write("svac.bin", struct.pack("<ii256sB3xi", 0, -1, b"secret-key", 1, 3), 272)
