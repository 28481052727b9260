#!/usr/bin/env python3
"""Fails when the program's layers are crossed the wrong way.

1. A file of a lower floor of halvex3/ includes a file of a higher one.
   Floors, from the ground up (the README's layout table shows the same
   order): each folder may include its own floor and the floors below it.
2. A shipped source (anything outside a tests/ folder, fuzz/ and bench/)
   includes a test header (a header inside a tests/ folder).

Usage: check_layers.py [ROOT]   (ROOT defaults to the checkout)
Prints one line per crossing and exits 1 if there is any, else 0.
"""
import os
import re
import sys

# The one table of the program's floors, lowest first. Folders of one floor
# may include each other.
FLOORS = [
    ("base",),
    ("data",),
    ("media",),
    ("logic",),
    ("alarm", "business", "emap", "manage", "playback"),
    ("mainwindow",),
    ("app",),
]
PROGRAM = "halvex3"
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp")
NOT_SHIPPED = ("tests", "fuzz", "bench")
SKIP_DIRS = (".git",)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(rel):
    """Floor index of a path relative to halvex3/, or None if it has none."""
    top = rel.split("/", 1)[0]
    for i, folders in enumerate(FLOORS):
        if top in folders:
            return i
    return None


def floor_name(i):
    return "/".join(FLOORS[i])


def is_build_dir(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def walk_sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames
                             if d not in SKIP_DIRS and not is_build_dir(os.path.join(dirpath, d)))
        for f in sorted(filenames):
            if f.endswith(SOURCE_EXT):
                yield os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")


def includes(root, rel):
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    return INCLUDE.findall(text)


def in_test_tree(rel):
    parts = rel.split("/")
    return parts[0] in NOT_SHIPPED or "tests" in parts[:-1]


def check(root):
    files = list(walk_sources(root))
    fileset = set(files)
    problems = []

    # 1. Floors of the program.
    prog = root.rstrip("/") + "/" + PROGRAM
    for rel in files:
        if not rel.startswith(PROGRAM + "/") or in_test_tree(rel):
            continue
        inner = rel[len(PROGRAM) + 1:]
        mine = floor_of(inner)
        if mine is None:
            continue
        for inc in includes(root, rel):
            # Resolved as the compiler does: beside the file first, then
            # against the program's folder.
            beside = os.path.normpath(os.path.join(os.path.dirname(inner), inc)).replace(os.sep, "/")
            if os.path.exists(os.path.join(prog, beside)):
                target = beside
            elif os.path.exists(os.path.join(prog, inc)):
                target = os.path.normpath(inc).replace(os.sep, "/")
            else:
                continue
            theirs = floor_of(target)
            if theirs is not None and theirs > mine:
                problems.append("%s: includes %s/%s: floor %s is above %s"
                                % (rel, PROGRAM, target, floor_name(theirs), floor_name(mine)))

    # 2. Test headers in shipped sources. An include is taken for a test
    # header when it names a header inside a tests/ folder and no shipped
    # header answers to the same name.
    shipped_files = [f for f in files if not in_test_tree(f)]
    test_headers = [f for f in files if in_test_tree(f) and f.endswith((".h", ".hpp"))]

    def matches(paths, inc):
        inc = inc.lstrip("./")
        return [p for p in paths if p == inc or p.endswith("/" + inc)]

    for rel in shipped_files:
        for inc in includes(root, rel):
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), inc)).replace(os.sep, "/")
            if beside in fileset:
                if in_test_tree(beside):
                    problems.append("%s: includes test header %s" % (rel, beside))
                continue
            tests_hit = matches(test_headers, inc)
            if tests_hit and not matches(shipped_files, inc):
                problems.append("%s: includes test header %s" % (rel, tests_hit[0]))
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    if not os.path.isdir(os.path.join(root, PROGRAM)):
        print("check_layers: no %s/ under %s" % (PROGRAM, root))
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d crossing(s)" % len(problems))
        return 1
    print("check_layers: layers in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
