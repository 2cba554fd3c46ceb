#!/usr/bin/env python3
"""Checks that no keyword whose handler exists is still bound to keyword_unbuilt.

A handler is a function `void kw_NAME(script_context* ...)` defined in a .cpp file of
the program's sources; the keyword table binds NAME on its own line. Usage:
check_bindings.py [repository root]. Exit status 1 lists every such keyword.
"""
import os
import re
import sys

TOPS = ("engine", "graphics", "present", "data", "system", "keywords", "platform")
DEFINITION = re.compile(r'^void\s+kw_([a-z0-9_]+)\s*\(\s*script_context\s*\*', re.M)
UNBUILT = re.compile(r'\{"([a-z0-9_]+)",\s*keyword_unbuilt\}')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    handlers = set()
    for top in TOPS:
        for d, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if f.endswith(".cpp"):
                    with open(os.path.join(d, f), errors="replace") as fh:
                        handlers.update(DEFINITION.findall(fh.read()))
    with open(os.path.join(root, "keywords", "keyword_table.cpp"), errors="replace") as fh:
        unbuilt = UNBUILT.findall(fh.read())
    if not handlers:
        print("no keyword handlers found: is the root right?")
        return 1
    stale = [name for name in unbuilt if name in handlers]
    for name in stale:
        print(f"{name}: kw_{name} exists, but the keyword table binds it to keyword_unbuilt")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
