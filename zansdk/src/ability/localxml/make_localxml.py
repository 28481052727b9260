#!/usr/bin/env python3
"""Writes LocalXml.zip from the local ability sources.

Usage: make_localxml.py OUTPUT.zip FILE...

Entries are stored in the order given, deflated, with one fixed timestamp,
so the archive's bytes depend only on the sources.
"""
import os
import sys
import zipfile

FIXED_TIME = (2024, 1, 1, 0, 0, 0)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    output = argv[1]
    tmp = output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for path in argv[2:]:
            info = zipfile.ZipInfo(os.path.basename(path), FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                archive.writestr(info, source.read())
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
