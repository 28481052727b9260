#!/usr/bin/env python3
"""Fails when a layered tree is crossed the wrong way.

1. A shipped file of a lower floor of a layered tree (halvex3/, zansdk/src/,
   rivulet/src/) includes a file of a higher one. Each include is resolved
   as the compiler resolves it: a quoted one in the including file's own
   folder first, then in the search folders of the target that compiles it,
   with "..", links and the file system deciding; an angle-bracket one in
   the search folders only. Every file shipped code includes is checked in
   turn, whatever its extension (a ".inl" or ".inc" is code too).
2. Shipped code of a layered tree names an include that climbs ("..") to a
   file no search folder holds: the check cannot see where it lands, so it
   refuses it rather than let it pass.
3. Shipped code includes through a macro (#include NAME): the file it opens
   is decided by the preprocessor, out of the check's sight.
4. A folder of a layered tree is listed in no floor.
5. A shipped source (anything outside a tests/ folder, fuzz/ and bench/)
   includes a test header (a header inside a tests/ folder).

The floors and the search folders are read from cmake/floors.txt, the table
the build reads too (cmake/Floors.cmake).

Usage: check_layers.py [ROOT]   (ROOT defaults to the checkout)
Prints one line per crossing and exits 1 if there is any, else 0; 2 when
ROOT has no floor table or a tree of the table is missing.
"""
import os
import re
import sys

TABLE = "cmake/floors.txt"
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl", ".inc")
NOT_SHIPPED = ("tests", "fuzz", "bench")
SKIP_DIRS = (".git",)
# "#include" and its operand; "#include_next" and the like are not includes.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\b[ \t]*(.*)$', re.M)
OPERAND = re.compile(r'"([^"]+)"|<([^>]+)>')


class Tree:
    """One layered tree of the table: its folders' floors and the folders
    its targets search, in table order."""

    def __init__(self, name):
        self.name = name
        self.floors = {}     # folder -> floor number, None for "-"
        self.search = {}     # folder, or "*" for every folder -> [dirs]

    def search_of(self, folder):
        """The search folders of a source of `folder`, relative to the tree,
        in the compiler's order: the folder's own, its floor's other
        folders', those of the floors below (nearest first), then those of
        every folder. cmake/Floors.cmake builds the same list."""
        mine = self.floors.get(folder)
        order = [folder] if mine is not None else []
        if mine is not None:
            order += [f for f, n in self.floors.items() if n == mine and f != folder]
            for n in sorted({n for n in self.floors.values() if n is not None and n < mine},
                            reverse=True):
                order += [f for f, m in self.floors.items() if m == n]
        dirs = []
        for key in order + ["*"]:
            dirs += [d for d in self.search.get(key, []) if d not in dirs]
        return tuple(dirs)

    def every_search(self):
        """The search folders of all floors together."""
        dirs = []
        for key in list(self.search):
            dirs += [d for d in self.search[key] if d not in dirs]
        return tuple(dirs)


def read_table(root):
    """[Tree] from the floor table, in table order."""
    trees = {}
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            tree = trees.setdefault(words[0], Tree(words[0]))
            if len(words) >= 4 and words[1] == "search":
                tree.search.setdefault(words[2], []).extend(words[3:])
            elif len(words) >= 3 and (words[1] == "-" or words[1].isdigit()):
                for folder in words[2:]:
                    tree.floors[folder] = None if words[1] == "-" else int(words[1])
            else:
                raise ValueError("%s:%d: expected: tree floor folders... "
                                 "or tree search folder|* dirs..." % (TABLE, n))
    return list(trees.values())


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
    """[(name, quoted)] of every include of a file; name is None for an
    include through a macro, with the macro's text as the second item."""
    try:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read().replace("\\\n", "")
    except OSError:
        return []
    found = []
    for operand in INCLUDE.findall(text):
        m = OPERAND.match(operand)
        if m:
            found.append((m.group(1) or m.group(2), m.group(1) is not None))
        else:
            found.append((None, operand.split("//", 1)[0].split("/*", 1)[0].strip()))
    return found


def in_test_tree(rel):
    parts = rel.split("/")
    return parts[0] in NOT_SHIPPED or "tests" in parts[:-1]


def climbs(inc):
    return ".." in inc.replace("\\", "/").split("/")


class Resolver:
    """Opens includes the way the compiler does, from the checkout's root."""

    def __init__(self, root):
        self.root = os.path.realpath(root)

    def resolve(self, rel, inc, quoted, search):
        """The checkout-relative path of the file `inc` opens when `rel`
        includes it and the target searches `search` (checkout-relative),
        or None when it opens nothing in the checkout."""
        dirs = [os.path.dirname(rel)] if quoted else []
        for d in dirs + list(search):
            path = os.path.join(self.root, d, inc)
            if os.path.isfile(path):
                real = os.path.relpath(os.path.realpath(path), self.root).replace(os.sep, "/")
                return None if real.startswith("../") else real
        return None


def tree_of(trees, rel):
    """(tree, folder) of a checkout-relative path, or (None, None)."""
    for tree in trees:
        prefix = tree.name + "/"
        if rel.startswith(prefix):
            return tree, rel[len(prefix):].split("/", 1)[0]
    return None, None


def check_trees(root, trees, files):
    """Problems of rules 1-4, and the shipped files the walk reached."""
    problems = []
    resolver = Resolver(root)
    reached = set()

    def add(line):
        if line not in problems:
            problems.append(line)

    for tree in trees:
        prefix = tree.name + "/"
        seen = set()
        for rel in files:
            if not rel.startswith(prefix):
                continue
            inner = rel[len(prefix):]
            top = inner.split("/", 1)[0]
            if top not in tree.floors and top not in seen:
                seen.add(top)
                what = "folder" if "/" in inner else "source"
                add("%s%s: %s of %s in no floor (list it in %s)" % (prefix, top, what, tree.name, TABLE))
        # Folders without a source file are listed too (a new folder of data
        # or scripts is a decision as much as one of code).
        tree_dir = os.path.join(root, tree.name)
        for entry in sorted(os.listdir(tree_dir)):
            path = os.path.join(tree_dir, entry)
            if (os.path.isdir(path) and entry not in tree.floors and entry not in seen
                    and entry not in SKIP_DIRS and not is_build_dir(path)):
                add("%s%s: folder of %s in no floor (list it in %s)" % (prefix, entry, tree.name, TABLE))

    # Each shipped file of a floor, with the search folders of the target
    # that compiles it; what it includes inside its own tree is walked with
    # the same search folders, as the compiler opens it in the same run.
    done = set()
    for start in files:
        tree, top = tree_of(trees, start)
        if tree is None or tree.floors.get(top) is None or in_test_tree(start):
            continue
        search = tuple(tree.name + "/" + d for d in tree.search_of(top))
        # A name the file's own target cannot open but a higher floor's
        # target would is refused as well: the build of the lower floor fails
        # on it today and passes the day its search folders widen.
        wider = tuple(tree.name + "/" + d for d in tree.every_search())
        stack = [start]
        while stack:
            rel = stack.pop()
            if (rel, search) in done:
                continue
            done.add((rel, search))
            reached.add(rel)
            mine = tree.floors.get(rel[len(tree.name) + 1:].split("/", 1)[0])
            for inc, quoted in includes(root, rel):
                if inc is None:
                    continue  # reported with the other shipped files below
                target = resolver.resolve(rel, inc, quoted, search)
                opened = target is not None
                if not opened:
                    target = resolver.resolve(rel, inc, quoted, wider)
                if target is None:
                    if climbs(inc):
                        add("%s: includes %s, which no search folder of %s holds"
                            % (rel, inc, tree.name))
                    continue
                there, theirs_top = tree_of(trees, target)
                if there is not tree or in_test_tree(target):
                    continue
                theirs = tree.floors.get(theirs_top)
                if mine is not None and theirs is not None and theirs > mine:
                    add("%s: includes %s: floor %s is above %s"
                        % (rel, target, floor_names(tree.floors, theirs),
                           floor_names(tree.floors, mine)))
                if opened:
                    stack.append(target)
    return problems, reached


def check(root):
    trees = read_table(root)
    for tree in trees:
        if not os.path.isdir(os.path.join(root, tree.name)):
            raise FileNotFoundError("no %s/ under %s" % (tree.name, root))
    files = list(walk_sources(root))
    problems, reached = check_trees(root, trees, files)
    fileset = set(files) | reached

    # Test headers and macro includes in shipped sources. An include is taken
    # for a test header when it names a header inside a tests/ folder and no
    # shipped header answers to the same name.
    shipped_files = sorted(f for f in fileset if not in_test_tree(f))
    test_headers = [f for f in files if in_test_tree(f) and f.endswith((".h", ".hpp"))]

    def matches(paths, inc):
        # The name as the compiler opens it below any search folder: what a
        # climb out of the folder and back in leaves of it.
        parts = norm(inc).split("/")
        while parts and parts[0] == "..":
            parts.pop(0)
        inc = "/".join(parts)
        return [p for p in paths if p == inc or p.endswith("/" + inc)]

    def norm(path):
        return os.path.normpath(path).replace(os.sep, "/")

    for rel in shipped_files:
        for inc, quoted in includes(root, rel):
            if inc is None:
                line = "%s: includes through the macro %s: name the file" % (rel, quoted)
                if line not in problems:
                    problems.append(line)
                continue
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
