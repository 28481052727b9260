#!/usr/bin/env python3
"""Writes the video payloads of a recording in the plug-ins' frame format
(00 00 01 FD key frame with a 16-byte header, 00 00 01 FC other video and
00 00 01 F0 audio with 8-byte headers, little-endian lengths) to OUT, so
that a decoder reads plain H.264. Prints the frame counts; exits 1 on bytes
that do not follow the format."""
import struct
import sys


def main(src, out):
    data = open(src, "rb").read()
    pos, keys, others, audio = 0, 0, 0, 0
    with open(out, "wb") as f:
        while pos < len(data):
            if len(data) - pos < 8 or data[pos:pos + 3] != b"\x00\x00\x01":
                print(f"no frame header at {pos}", file=sys.stderr)
                return 1
            kind = data[pos + 3]
            if kind == 0xFD:
                if len(data) - pos < 16:
                    print(f"short key frame header at {pos}", file=sys.stderr)
                    return 1
                length = struct.unpack_from("<I", data, pos + 12)[0]
                head = 16
                keys += 1
            elif kind == 0xFC:
                length = struct.unpack_from("<I", data, pos + 4)[0]
                head = 8
                others += 1
            elif kind == 0xF0:
                length = struct.unpack_from("<H", data, pos + 6)[0]
                head = 8
                audio += 1
            else:
                print(f"unknown frame kind {kind:#x} at {pos}", file=sys.stderr)
                return 1
            payload = data[pos + head:pos + head + length]
            if len(payload) != length:
                # The last frame of a file cut while it arrived: kept as far as it goes.
                pass
            if kind != 0xF0:
                f.write(payload)
            pos += head + length
    print(f"key {keys} video {others} audio {audio}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
