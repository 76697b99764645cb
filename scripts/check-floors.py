#!/usr/bin/env python3
"""Fails when a source file includes a header from a higher floor.

Each folder of the launcher's code sits on a floor; a file may include headers
of its own folder and of lower floors only, so arrows point down and no circle
can form. Includes name their folder ("json/json.h"); an include that names no
known folder (a system header, a generated one) is not checked.
"""
import pathlib
import re
import sys

FLOORS = [
    ["src/base"],
    ["src/platform", "src/json"],
    ["src/host"],
    ["src/state", "src/updater"],
    ["src/game"],
    ["src/app"],
    ["src/shell", "tools"],
]

top = pathlib.Path(__file__).resolve().parent.parent
floor_of = {folder: n for n, folders in enumerate(FLOORS) for folder in folders}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
problems = []
for folder, floor in floor_of.items():
    for path in sorted((top / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c", ".in"):
            continue
        for name in include.findall(path.read_text(encoding="utf-8")):
            target = "src/" + name.split("/")[0] if "/" in name else None
            if target not in floor_of or target == folder:
                continue
            if floor_of[target] >= floor:
                problems.append(f"{path.relative_to(top)}: includes \"{name}\" from floor "
                                f"{floor_of[target] + 1} ({target}), but stands on floor {floor + 1}")
for p in problems:
    print(p)
if problems:
    sys.exit(1)
print(f"floors: {len(floor_of)} folders, every include points down")
