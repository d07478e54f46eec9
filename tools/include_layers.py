#!/usr/bin/env python3
"""Checks that every #include "room/..." in src/ points down the house.

The rooms, from the ground up: core and texts; formats and platform; the
pipeline; the command line and the window (with its toolkit); the programs.
A room may include itself and the rooms listed for it below, nothing else,
so no arrow points up or sideways and the graph has no circle.
Prints each include that breaks this and exits 1; silent when all is well.
"""
import os
import re
import sys

MAY_INCLUDE = {
    "core": set(),
    "texts": {"core"},
    "formats": {"core", "texts"},
    "platform": {"core", "texts"},
    "pipeline": {"core", "texts", "formats", "platform"},
    "cli": {"core", "texts", "formats", "platform", "pipeline"},
    "toolkit": {"core", "platform"},
    "gui": {"core", "texts", "formats", "platform", "pipeline", "toolkit"},
    "app": {"core", "texts", "formats", "platform", "pipeline", "cli", "toolkit", "gui"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    bad = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            room = rel.split(os.sep)[0]
            if room not in MAY_INCLUDE:
                bad.append(f"{rel}: room '{room}' has no place in the house")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    to = m.group(1)
                    if to != room and to not in MAY_INCLUDE.get(room, set()):
                        bad.append(f"src/{rel}:{n}: {room} includes {to}: {line.strip()}")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
