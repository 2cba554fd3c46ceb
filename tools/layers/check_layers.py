#!/usr/bin/env python3
"""Checks the layering of the program's sources.

Every unit (a .cpp and its .h, by path without the ending) belongs to one layer, and
a unit may include only units of its own layer or of lower ones. Units also may not
include each other in a cycle, inside one layer or across layers. The table below is
the one place where the layers are written down; ARCHITECTURE.md explains them.

Usage: check_layers.py [repository root]. Exit status 1 lists every offending edge.
"""
import os
import re
import sys

# Bottom to top. Each entry: layer number, name, path prefixes of its units. A unit
# takes the layer of the longest prefix that matches its path.
LAYERS = [
    (0, "platform", ["platform/"]),
    (1, "heap", ["engine/heap", "engine/invariant", "engine/shared_field", "engine/registry_table"]),
    (2, "value cells", ["engine/value_cell", "engine/errors", "engine/opcodes", "engine/script_format",
                        "engine/sysvar_ids", "engine/version"]),
    (3, "object table", ["engine/object_table", "engine/object_kinds"]),
    (4, "context and stack", ["engine/context", "engine/yield", "engine/process_state"]),
    (5, "arrays and conversions", ["engine/array", "engine/array_record", "engine/measure_record", "engine/number_text", "engine/clock", "engine/measure",
                                   "engine/membuf", "engine/script_addresses", "engine/keyword_protocol", "engine/keyword_options",
                                   "engine/error_report"]),
    (6, "variables and operators", ["engine/variables", "engine/operators", "engine/math_keywords",
                                    "engine/sysvars", "engine/array_keywords"]),
    (7, "interpreter and control words", ["engine/interpreter", "engine/control_words", "engine/code_decoder",
                                          "engine/debugger"]),
    # The subsystems, in the order in which one may build on another.
    (8, "files", ["engine/files/"]),
    (8, "files", ["engine/script_loader"]),
    (9, "graphics", ["graphics/"]),
    (10, "present", ["present/"]),
    (11, "data", ["data/"]),
    (12, "system", ["system/"]),
    (13, "keywords", ["keywords/"]),
    (14, "start-up", ["engine/startup", "engine/instance", "engine/subsystems", "engine/main"]),
]
TOPS = ("engine", "graphics", "present", "data", "system", "keywords", "platform")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(unit):
    best = None
    for number, name, prefixes in LAYERS:
        for p in prefixes:
            if unit.startswith(p) and (best is None or len(p) > best[0]):
                best = (len(p), number, name)
    return (best[1], best[2]) if best else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    units = {}
    for top in TOPS:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if not f.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(d, f)
                rel = os.path.relpath(path, root)
                unit = os.path.splitext(rel)[0]
                deps = units.setdefault(unit, {})
                with open(path, errors="replace") as fh:
                    for number, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if m:
                            target = os.path.splitext(os.path.normpath(m.group(1)))[0]
                            if target != unit:
                                deps.setdefault(target, f"{rel}:{number}")
    problems = []
    for unit in sorted(units):
        mine = layer_of(unit)
        if mine is None:
            problems.append(f"{unit}: in no layer (add it to tools/layers/check_layers.py)")
            continue
        for target, where in sorted(units[unit].items()):
            if target not in units:
                continue
            theirs = layer_of(target)
            if theirs and theirs[0] > mine[0]:
                problems.append(f"{where}: {unit} ({mine[1]}) includes {target} ({theirs[1]}), a higher layer")
    # Cycles among units (Tarjan's strongly connected components).
    sys.setrecursionlimit(10000)
    index, low, stack, on, counter, cycles = {}, {}, [], set(), [0], []

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in units[v]:
            if w not in units:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                cycles.append(sorted(comp))

    for u in sorted(units):
        if u not in index:
            visit(u)
    for c in cycles:
        problems.append(f"units include each other in a cycle: {', '.join(c)}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
