#!/usr/bin/env python3
"""scripts/check_layers.py on small trees: a clean one passes, each planted
crossing fails with a line that names it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")

# A tree in which every include goes down or sideways.
CLEAN = {
    "halvex3/base/language.h": "#pragma once\n",
    "halvex3/base/widgets/tree.cpp": '#include "base/language.h"\n',
    "halvex3/data/store.h": '#include "base/language.h"\n',
    "halvex3/media/player.cpp": '#include "data/store.h"\n#include <QString>\n',
    "halvex3/logic/bus.h": '#include "media/player.h"\n',
    "halvex3/media/player.h": "#pragma once\n",
    "halvex3/alarm/page.h": '#include "logic/bus.h"\n',
    "halvex3/business/page.cpp": '#include "alarm/page.h"\n',
    "halvex3/mainwindow/window.cpp": '#include "business/page.h"\n#include "alarm/page.h"\n',
    "halvex3/business/page.h": "#pragma once\n",
    "halvex3/app/main.cpp": '#include "mainwindow/window.h"\n#include "base/language.h"\n',
    "halvex3/mainwindow/window.h": "#pragma once\n",
    "halvex3/app/main.h": "#pragma once\n",
    # Tests may include anything, test headers included.
    "halvex3/tests/base/test_language.cpp": '#include "app/main.h"\n#include "testsupport.h"\n',
    "tests/support/testsupport.h": "#pragma once\n",
    "zansdk/src/codec.cpp": '#include "codec.h"\n',
    "zansdk/src/codec.h": "#pragma once\n",
    "fuzz/codec.cpp": '#include "testsupport.h"\n',
}


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run(root):
    r = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes_and_each_planted_crossing_fails(self):
        with tempfile.TemporaryDirectory() as clean:
            write(clean, CLEAN)
            code, out = run(clean)
            self.assertEqual(code, 0, out)

        planted = [
            # (file, its text, the line of the report)
            ("halvex3/base/language.cpp", '#include "logic/bus.h"\n',
             "halvex3/base/language.cpp: includes halvex3/logic/bus.h"),
            ("halvex3/media/player.cpp", '#include "logic/bus.h"\n',
             "halvex3/media/player.cpp: includes halvex3/logic/bus.h"),
            ("halvex3/alarm/page.cpp", '#include "mainwindow/window.h"\n',
             "halvex3/alarm/page.cpp: includes halvex3/mainwindow/window.h"),
            ("halvex3/mainwindow/window.cpp", '#include "../app/main.h"\n',
             "halvex3/mainwindow/window.cpp: includes halvex3/app/main.h"),
            ("zansdk/src/codec.cpp", '#include "testsupport.h"\n',
             "zansdk/src/codec.cpp: includes test header tests/support/testsupport.h"),
            ("halvex3/data/store.cpp", '#include "../../tests/support/testsupport.h"\n',
             "halvex3/data/store.cpp: includes test header tests/support/testsupport.h"),
        ]
        for rel, text, expected in planted:
            with self.subTest(file=rel), tempfile.TemporaryDirectory() as root:
                write(root, CLEAN)
                write(root, {rel: text})
                code, out = run(root)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_missing_program_folder_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            code, out = run(root)
            self.assertEqual(code, 2, out)


if __name__ == "__main__":
    unittest.main()
