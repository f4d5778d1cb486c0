#!/usr/bin/env python3
"""Holds every '#include "X/..."' and '#include <X/...>' edge to the components' declared layers and uses.

The table (written by CMake into the build folder as layers.txt) lists the layers bottom up,
each component's layer and the components it USES, and for test folders the components
their programs link. A component may include only what it declares, and may declare only
components of lower layers (the core's components call each other by design). Edges that
are known and expensive to remove are listed in ALLOWED_USES below, each with its reason.

Usage: check_includes.py --table build/layers.txt --root <source folder>
"""

import argparse
import os
import re
import sys

CORE_LAYER = "core"

# Component -> component edges that break the layering and stay for now; each says why.
# An entry that is no longer needed is reported, so the list only shrinks.
ALLOWED_USES = {
    # ProcessToken.h declares SpecialSid as a smart enumeration: its callers print, compare
    # and convert it through that interface. Moving the smart enumeration into the core (or
    # hand-writing the class) is a change of its own.
    ("Platform", "ObMeta"),
}

# Application-level helpers that live in Utils: the rest of the core reaches them through
# a sink (Platform/EarlyReport.h) or has its items registered from above (AppUtils).
APP_LEVEL_HEADERS = {
    "Utils/AppEntry.h",
    "Utils/DebugLogChannel.h",
    "Utils/DebugLogFile.h",
    "Utils/DelayInit.h",
}

# Both forms: a component's header reached with angle brackets is still an edge.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"(([^"/]+)/[^"]*)"|<(([^>/]+)/[^>]*)>)')
SOURCE_SUFFIXES = (".h", ".hpp", ".inl", ".cpp", ".cc")


def read_table(path):
    layers, components, folders = [], {}, {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            words = line.split()
            if not words:
                continue
            if words[0] == "layers":
                layers = words[1:]
            elif words[0] == "component":
                components[words[1]] = (words[2], set(words[3:]))
            elif words[0] == "folder":
                folders.setdefault(words[1], set()).update(words[2:])
    return layers, components, folders


def includes_under(folder):
    """(path, line number, included path as written, first part) of every include below folder."""
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(top, name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match and match.group(1):
                        yield path, number, f'"{match.group(1)}"', match.group(2)
                    elif match:
                        yield path, number, f"<{match.group(3)}>", match.group(4)


def check(root, layers, components, folders):
    problems = []
    src = os.path.join(root, "src")
    rank = {layer: i for i, layer in enumerate(layers)}
    known = set(components) | {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

    for name, (layer, uses) in sorted(components.items()):
        if layer not in rank:
            problems.append(f"{name}: unknown layer '{layer}'")
            continue
        for used in sorted(uses):
            if used not in components:
                problems.append(f"{name}: uses '{used}', which is not a component")
                continue
            used_layer = components[used][0]
            upward = rank.get(used_layer, 0) > rank[layer]
            sideways = used_layer == layer and layer != CORE_LAYER
            if (upward or sideways) and (name, used) not in ALLOWED_USES:
                problems.append(f"{name} ({layer}) uses {used} ({used_layer}): a component uses lower layers only")

    edges = set()
    for folder in sorted(known):
        if folder not in components:
            problems.append(f"src/{folder}: not a declared component (vdi_component ... LAYER ... USES ...)")
            continue
        layer, uses = components[folder]
        for path, number, included, first in includes_under(os.path.join(src, folder)):
            where = f"{os.path.relpath(path, root)}:{number}"
            if first == folder or first not in known:
                continue
            edges.add((folder, first))
            if first not in uses:
                problems.append(f"{where}: includes {included}, but {folder} does not declare USES {first}")
            if layer == CORE_LAYER and included[1:-1] in APP_LEVEL_HEADERS:
                problems.append(f"{where}: the core reaches {included}: go through a sink, or register from a higher layer")

    for name, used in sorted(ALLOWED_USES):
        if name in components and (name, used) not in edges:
            problems.append(f"allowed edge {name} -> {used} is no longer included: remove it from ALLOWED_USES")

    for folder, allowed in sorted(folders.items()):
        for path, number, included, first in includes_under(os.path.join(root, folder)):
            if first in known and first not in allowed:
                where = f"{os.path.relpath(path, root)}:{number}"
                problems.append(f"{where}: includes {included}, but the programs of {folder} do not link {first}")

    return problems, len(edges)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    layers, components, folders = read_table(args.table)
    problems, edges = check(args.root, layers, components, folders)
    for problem in problems:
        print(problem)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    print(f"include check: {len(components)} components, {edges} component edges, all declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
