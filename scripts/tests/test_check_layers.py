#!/usr/bin/env python3
"""scripts/check_layers.py on a small tree and on a copy of the checkout: a
clean one passes, each planted crossing fails with a line that names it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(CHECKOUT, "scripts", "check_layers.py")
TABLE = "cmake/floors.txt"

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
    "zansdk/src/base/codec.cpp": '#include "codec.h"\n#include "lux.h"\n',
    "zansdk/src/base/codec.h": "#pragma once\n",
    "zansdk/src/lux/lux.h": "#pragma once\n",
    "zansdk/src/module/preview.cpp": '#include "codec.h"\n',
    "zansdk/src/module/voice/VoiceTalk.h": "#pragma once\n",
    "zansdk/src/base/link/link.cpp": '#include "../codec.h"\n#include <lux.h>\n',
    "rivulet/src/base/LastError.h": "#pragma once\n",
    "rivulet/src/stream/Brookline.cpp": '#include "LastError.h"\n',
    "rivulet/src/export/Tables.h": '#include "LastError.h"\n',
    "fuzz/codec.cpp": '#include "testsupport.h"\n',
}


def with_table(files):
    with open(os.path.join(CHECKOUT, TABLE), encoding="utf-8") as f:
        return dict(files, **{TABLE: f.read()})


def copy_sources(dest):
    """The checkout's source files and floor table, without build folders."""
    for top in ("halvex3", "zansdk", "rivulet", "tests", "cmake"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(CHECKOUT, top)):
            dirnames[:] = [d for d in dirnames
                           if not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt"))]
            for f in filenames:
                if f.endswith((".h", ".hpp", ".cpp", ".c", ".inl", ".inc")) or f == "floors.txt":
                    src = os.path.join(dirpath, f)
                    dst = os.path.join(dest, os.path.relpath(src, CHECKOUT))
                    os.makedirs(os.path.dirname(dst), exist_ok=True)
                    shutil.copyfile(src, dst)
    for keep in ("halvex3/resources", "halvex3/SDK"):
        os.makedirs(os.path.join(dest, keep), exist_ok=True)


def append(root, rel, text):
    with open(os.path.join(root, rel), "a", encoding="utf-8") as f:
        f.write(text)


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
            write(clean, with_table(CLEAN))
            code, out = run(clean)
            self.assertEqual(code, 0, out)

        planted = [
            # (file, its text, the line of the report); or ({file: text}, the
            # line of the report) for a crossing that takes several files
            ("halvex3/base/language.cpp", '#include "logic/bus.h"\n',
             "halvex3/base/language.cpp: includes halvex3/logic/bus.h"),
            ("halvex3/media/player.cpp", '#include "logic/bus.h"\n',
             "halvex3/media/player.cpp: includes halvex3/logic/bus.h"),
            ("halvex3/alarm/page.cpp", '#include "mainwindow/window.h"\n',
             "halvex3/alarm/page.cpp: includes halvex3/mainwindow/window.h"),
            ("halvex3/mainwindow/window.cpp", '#include "../app/main.h"\n',
             "halvex3/mainwindow/window.cpp: includes halvex3/app/main.h"),
            ("zansdk/src/base/codec.cpp", '#include "testsupport.h"\n',
             "zansdk/src/base/codec.cpp: includes test header tests/support/testsupport.h"),
            ("zansdk/src/lux/lux.cpp", '#include "codec.h"\n',
             "zansdk/src/lux/lux.cpp: includes zansdk/src/base/codec.h"),
            ("halvex3/data/store.cpp", '#include "../../tests/support/testsupport.h"\n',
             "halvex3/data/store.cpp: includes test header tests/support/testsupport.h"),
            # Includes that climb out of the including folder and back in,
            # from the file's own folder and from a search folder.
            ("halvex3/base/language.cpp", '#include "../../halvex3/mainwindow/window.h"\n',
             "halvex3/base/language.cpp: includes halvex3/mainwindow/window.h: floor mainwindow is above base"),
            ("halvex3/base/language.cpp", "#include <../halvex3/mainwindow/window.h>\n",
             "halvex3/base/language.cpp: includes halvex3/mainwindow/window.h: floor mainwindow is above base"),
            ("zansdk/src/base/link/link.cpp", '#include "../../../src/module/voice/VoiceTalk.h"\n',
             "zansdk/src/base/link/link.cpp: includes zansdk/src/module/voice/VoiceTalk.h: floor ability/module"),
            ("halvex3/data/store.cpp", "#include <../../../halvex3/app/main.h>\n",
             "halvex3/data/store.cpp: includes ../../../halvex3/app/main.h, which no search folder"),
            # A file of any name that shipped code includes is code.
            ({"halvex3/base/up.inc": '#include "mainwindow/window.h"\n',
              "halvex3/base/language.cpp": '#include "up.inc"\n'},
             "halvex3/base/up.inc: includes halvex3/mainwindow/window.h"),
            ({"halvex3/base/language.cpp": '#define H "mainwindow/window.h"\n#include H\n'},
             "halvex3/base/language.cpp: includes through the macro H"),
            # A test header named through a climb from a search folder.
            ("farwire/src/ddns.cpp", "#include <support/../support/testsupport.h>\n",
             "farwire/src/ddns.cpp: includes test header tests/support/testsupport.h"),
            ("rivulet/src/stream/Brookline.cpp", '#include "Tables.h"\n',
             "rivulet/src/stream/Brookline.cpp: includes rivulet/src/export/Tables.h: floor export is above"),
        ]
        for case in planted:
            files, expected = (case if len(case) == 2 else ({case[0]: case[1]}, case[2]))
            with self.subTest(files=sorted(files), text=list(files.values())), \
                    tempfile.TemporaryDirectory() as root:
                write(root, with_table(CLEAN))
                write(root, files)
                code, out = run(root)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_each_crossing_planted_in_a_copy_of_the_checkout_fails(self):
        with tempfile.TemporaryDirectory() as root:
            copy_sources(root)
            code, out = run(root)
            self.assertEqual(code, 0, out)

            planted = [
                # (file, line appended to it, the line of the report)
                ("halvex3/data/datamanage.cpp", '#include "logic/busmsg.h"\n',
                 "halvex3/data/datamanage.cpp: includes halvex3/logic/busmsg.h: floor logic is above data"),
                ("halvex3/media/sdkmanager.cpp", "#include <mainwindow/mainwidget.h>\n",
                 "halvex3/media/sdkmanager.cpp: includes halvex3/mainwindow/mainwidget.h"),
                ("halvex3/widgets2/box.cpp", "int box;\n",
                 "halvex3/widgets2: folder of halvex3 in no floor"),
                ("zansdk/src/base/globalctrl/GlobalCtrl.cpp", '#include "preview/NetPreview.h"\n',
                 "zansdk/src/base/globalctrl/GlobalCtrl.cpp: includes zansdk/src/module/preview/NetPreview.h"),
                ("zansdk/src/module/preview/NetPreview.cpp", "#include <ExportFrame.h>\n",
                 "zansdk/src/module/preview/NetPreview.cpp: includes zansdk/src/export/source/ExportFrame.h"),
                ("zansdk/src/module/config/CfgGuard.inl", '#include "ExportFrame.h"\n',
                 "zansdk/src/module/config/CfgGuard.inl: includes zansdk/src/export/source/ExportFrame.h"),
                ("rivulet/src/logexport/LogExporter.cpp", '#include "Tables.h"\n',
                 "rivulet/src/logexport/LogExporter.cpp: includes rivulet/src/export/Tables.h"),
                ("halvex3/base/globalfunc.cpp", '#include "line_client.h"\n',
                 "halvex3/base/globalfunc.cpp: includes test header tests/support/line_client.h"),
            ]
            for rel, line, expected in planted:
                with self.subTest(file=rel):
                    path = os.path.join(root, rel)
                    existed = os.path.exists(path)
                    before = None
                    if existed:
                        with open(path, encoding="utf-8") as f:
                            before = f.read()
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    append(root, rel, line)
                    code, out = run(root)
                    if existed:
                        write(root, {rel: before})
                    else:
                        shutil.rmtree(os.path.dirname(path))
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)
            self.assertEqual(run(root)[0], 0)

    def test_missing_program_folder_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            code, out = run(root)
            self.assertEqual(code, 2, out)


if __name__ == "__main__":
    unittest.main()
