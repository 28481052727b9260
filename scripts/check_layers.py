#!/usr/bin/env python3
"""Fails when a layered tree is crossed the wrong way.

1. A source of a lower floor of halvex3/ or zansdk/src/ includes a file of a
   higher one, with quotes or angle brackets (both trees are include folders
   of their targets, so <logic/busmsg.h> compiles as well as "logic/busmsg.h").
2. A folder of such a tree is listed in no floor.
3. A shipped source (anything outside a tests/ folder, fuzz/ and bench/)
   includes a test header (a header inside a tests/ folder).

The floors are read from cmake/floors.txt, the table the build reads too.

Usage: check_layers.py [ROOT]   (ROOT defaults to the checkout)
Prints one line per crossing and exits 1 if there is any, else 0; 2 when
ROOT has no floor table or a tree of the table is missing.
"""
import os
import re
import sys

TABLE = "cmake/floors.txt"
# Where the compiler looks for an include of each tree, relative to the tree,
# after the including file's own folder (quoted includes only).
SEARCH = {
    "halvex3": ["."],
    "zansdk/src": ["../include", "base", "lux", "module", "export/source", "ability",
                   "module/config", "streamhelp"],
}
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp")
NOT_SHIPPED = ("tests", "fuzz", "bench")
SKIP_DIRS = (".git",)
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def read_table(root):
    """{tree: {folder: floor number or None}} from the floor table."""
    trees = {}
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) < 3 or not (words[1] == "-" or words[1].isdigit()):
                raise ValueError("%s:%d: expected: tree floor folders..." % (TABLE, n))
            floor = None if words[1] == "-" else int(words[1])
            for folder in words[2:]:
                trees.setdefault(words[0], {})[folder] = floor
    return trees


def floor_names(folders, floor):
    return "/".join(sorted(f for f, n in folders.items() if n == floor))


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
    """[(name, quoted)] of every include of a file."""
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    return [(q or a, bool(q)) for q, a in INCLUDE.findall(text)]


def in_test_tree(rel):
    parts = rel.split("/")
    return parts[0] in NOT_SHIPPED or "tests" in parts[:-1]


def norm(path):
    return os.path.normpath(path).replace(os.sep, "/")


def resolve(root, tree, inner, inc, quoted):
    """The included file as a path relative to the tree ('../' for one outside
    it), resolved as the compiler does, or None when it is not ours."""
    tree_dir = os.path.join(root, tree)
    candidates = [os.path.join(os.path.dirname(inner), inc)] if quoted else []
    candidates += [os.path.join(d, inc) for d in SEARCH.get(tree, ["."])]
    for c in candidates:
        if os.path.isfile(os.path.join(tree_dir, c)):
            return norm(c)
    return None


def check_tree(root, tree, folders, files):
    problems = []
    prefix = tree + "/"
    seen = set()
    for rel in files:
        if not rel.startswith(prefix):
            continue
        inner = rel[len(prefix):]
        top = inner.split("/", 1)[0]
        if top not in folders:
            if top not in seen:
                seen.add(top)
                what = "folder" if "/" in inner else "source"
                problems.append("%s%s: %s of %s in no floor (list it in %s)"
                                % (prefix, top, what, tree, TABLE))
            continue
        mine = folders[top]
        if mine is None or in_test_tree(rel):
            continue
        for inc, quoted in includes(root, rel):
            target = resolve(root, tree, inner, inc, quoted)
            if target is None or target.startswith("../"):
                continue
            theirs = folders.get(target.split("/", 1)[0])
            if theirs is not None and theirs > mine:
                problems.append("%s: includes %s%s: floor %s is above %s"
                                % (rel, prefix, target, floor_names(folders, theirs),
                                   floor_names(folders, mine)))
    # Folders without a source file are listed too (a new folder of data or
    # scripts is a decision as much as one of code).
    tree_dir = os.path.join(root, tree)
    for entry in sorted(os.listdir(tree_dir)):
        path = os.path.join(tree_dir, entry)
        if (os.path.isdir(path) and entry not in folders and entry not in seen
                and entry not in SKIP_DIRS and not is_build_dir(path)):
            problems.append("%s%s: folder of %s in no floor (list it in %s)"
                            % (prefix, entry, tree, TABLE))
    return problems


def check(root):
    trees = read_table(root)
    files = list(walk_sources(root))
    fileset = set(files)
    problems = []
    for tree, folders in trees.items():
        if not os.path.isdir(os.path.join(root, tree)):
            raise FileNotFoundError("no %s/ under %s" % (tree, root))
        problems += check_tree(root, tree, folders, files)

    # Test headers in shipped sources. An include is taken for a test header
    # when it names a header inside a tests/ folder and no shipped header
    # answers to the same name.
    shipped_files = [f for f in files if not in_test_tree(f)]
    test_headers = [f for f in files if in_test_tree(f) and f.endswith((".h", ".hpp"))]

    def matches(paths, inc):
        inc = inc.lstrip("./")
        return [p for p in paths if p == inc or p.endswith("/" + inc)]

    for rel in shipped_files:
        for inc, quoted in includes(root, rel):
            beside = norm(os.path.join(os.path.dirname(rel), inc))
            if quoted and beside in fileset:
                if in_test_tree(beside):
                    problems.append("%s: includes test header %s" % (rel, beside))
                continue
            tests_hit = matches(test_headers, inc)
            if tests_hit and not matches(shipped_files, inc):
                problems.append("%s: includes test header %s" % (rel, tests_hit[0]))
    return problems


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    try:
        problems = check(root)
    except (OSError, ValueError) as e:
        print("check_layers: %s" % e)
        return 2
    for p in problems:
        print(p)
    if problems:
        print("check_layers: %d crossing(s)" % len(problems))
        return 1
    print("check_layers: layers in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
