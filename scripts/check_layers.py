#!/usr/bin/env python3
"""Checks the code's floors and that no files call each other in a circle.

A module is a folder and a file stem (io/read_picture for io/read_picture.h and
io/read_picture.cpp). Module A uses module B when A's header or source includes B's
header. Two rules:

  floors   every include points down: driver -> io, image -> base; io and image never
           include each other, base includes no other floor;
  circles  no module uses itself through others (A uses B, B uses C, C uses A), in
           one folder or across folders: each circle is printed, one line per use.

With --objects BUILD_DIR the circles are also looked for among the calls: module A
calls module B when A's object file needs a symbol that B's object file defines
(nm), which also finds a use through a declaration written by hand instead of an
include.

Usage: scripts/check_layers.py [ROOT] [--objects BUILD_DIR]
       (ROOT is the source tree, by default this script's)
Exit status 0 when the rules hold, 1 otherwise.
"""
import os
import re
import subprocess
import sys

# The floors, lowest first; a folder may include its own floor and those below,
# except that folders sharing a floor never include each other.
FLOORS = {"base": 0, "image": 1, "io": 1, "driver": 2}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules_of(root):
    """Every module of the floors, with its files."""
    found = {}
    for folder in FLOORS:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext in (".h", ".cpp"):
                found.setdefault(f"{folder}/{stem}", []).append(os.path.join(folder, name))
    return found


def uses_of(root, modules):
    """module -> {used module: the file and line that first includes it}."""
    uses = {m: {} for m in modules}
    for module, files in modules.items():
        for file in files:
            with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if not target.endswith(".h"):
                    continue
                used = target[:-2]
                if used in modules and used != module and used not in uses[module]:
                    line = text.count("\n", 0, match.start()) + 1
                    uses[module][used] = f"{file}:{line}"
    return uses


def floor_faults(uses):
    faults = []
    for module, used in sorted(uses.items()):
        folder = module.split("/")[0]
        for target, where in sorted(used.items()):
            to = target.split("/")[0]
            if to == folder:
                continue
            if FLOORS[to] >= FLOORS[folder]:
                faults.append(f"{where}: {module} includes {target}, which is not on a lower floor")
    return faults


def circles(uses):
    """The strongly connected groups of more than one module (Tarjan), each as one
    circle through its modules."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        # Iterative, so a long chain of includes never meets Python's recursion limit.
        work = [(v, iter(sorted(uses[v])))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(uses[w]))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for v in sorted(uses):
        if v not in index:
            visit(v)
    return [(group, circle_through(uses, group)) for group in groups]


def circle_through(uses, group):
    """One circle inside a strongly connected group: a shortest way from its first
    module back to itself, breadth first."""
    members = set(group)
    start = group[0]
    parent = {start: None}
    queue = [start]
    for v in queue:  # the queue grows while it is walked
        for w in sorted(uses[v]):
            if w == start:
                path = [v]
                while parent[path[-1]] is not None:
                    path.append(parent[path[-1]])
                return list(reversed(path))
            if w in members and w not in parent:
                parent[w] = v
                queue.append(w)
    raise AssertionError("a strongly connected group without a circle")


def calls_of(build_dir):
    """module -> {called module: a symbol it needs from it}, from the object files
    named FLOOR/STEM.cpp.o under build_dir. Only strong definitions count: inline
    functions and templates, defined weakly wherever they are used, belong to no
    one object."""
    objects = {}
    for folder, _, names in os.walk(build_dir):
        floor = os.path.basename(folder)
        if floor not in FLOORS:
            continue
        for name in names:
            if name.endswith(".cpp.o"):
                objects[f"{floor}/{name[:-len('.cpp.o')]}"] = os.path.join(folder, name)
    defined_by, needs = {}, {}
    for module, path in sorted(objects.items()):
        listing = subprocess.run(["nm", "-P", path], check=True, capture_output=True, text=True).stdout
        needs[module] = []
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) < 2:
                continue
            symbol, kind = fields[0], fields[1]
            if kind == "U":
                needs[module].append(symbol)
            elif kind in "TDBRG":
                defined_by.setdefault(symbol, module)
    calls = {m: {} for m in objects}
    for module, symbols in needs.items():
        for symbol in symbols:
            callee = defined_by.get(symbol)
            if callee is not None and callee != module and callee not in calls[module]:
                calls[module][callee] = symbol
    return calls


def readable(symbol):
    """A C++ symbol's name as written in the code (c++filt), or as it stands."""
    try:
        return subprocess.run(["c++filt", symbol], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return symbol


def report_circles(uses, how):
    found = circles(uses)
    for group, circle in found:
        print(f"layers: these modules {how[0]} each other in circles: " + ", ".join(group))
        print("  for one: " + " -> ".join(circle + [circle[0]]))
        for a, b in zip(circle, circle[1:] + circle[:1]):
            print(f"    {how[1](uses[a][b], a, b)}")
    return bool(found)


def main():
    args = sys.argv[1:]
    build_dir = None
    if "--objects" in args:
        at = args.index("--objects")
        if at + 1 >= len(args):
            raise SystemExit(__doc__)
        build_dir = args[at + 1]
        del args[at:at + 2]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    modules = modules_of(root)
    uses = uses_of(root, modules)
    faults = floor_faults(uses)
    for fault in faults:
        print(f"layers: {fault}")
    failed = bool(faults)
    failed |= report_circles(uses, ("use", lambda where, a, b: f"{where}: {a} includes {b}.h"))
    summary = (f"layers: {len(modules)} modules, {sum(len(u) for u in uses.values())} includes between"
               " them, every include points down, no circle")
    if build_dir is not None:
        calls = calls_of(build_dir)
        if not calls:
            print(f"layers: no object files of the floors under {build_dir}")
            return 1
        failed |= report_circles(calls, ("call", lambda symbol, a, b: f"{a} calls {b} ({readable(symbol)})"))
        summary += f"; {sum(len(c) for c in calls.values())} calls between object files, no circle"
    if failed:
        return 1
    print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
