#!/usr/bin/env python3
"""Refuses a linked protected-mode image that would need help to run.

The image runs at whatever address it is loaded and nothing applies fixups
to it, so the link must leave no relocation at all; constructors would never
run and unwind tables are dead weight. Reads the linked file with readelf."""
import re
import subprocess
import sys


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True,
                          capture_output=True, text=True).stdout


def faults(path):
    found = []
    relocs = readelf("-r", path)
    for m in re.finditer(r"Relocation section '([^']+)' at offset \S+ contains (\d+) entr", relocs):
        found.append(f"{m.group(2)} run-time relocation(s) in {m.group(1)}: "
                     "some code or data holds an absolute address")
    for line in readelf("-S", path).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if not m:
            continue
        name, size = m.group(1), int(m.group(2), 16)
        if size and re.match(r"\.(init_array|fini_array|preinit_array|ctors|dtors|eh_frame)", name):
            found.append(f"section {name} ({size} bytes) must not be in the image")
    if "TEXTREL" in readelf("-d", path):
        found.append("text relocations")
    syms = readelf("-s", path)
    entry = re.search(r"^\s*\d+:\s+([0-9a-f]+)\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+\s+protected_mode_entry$",
                      syms, re.M)
    if not entry or int(entry.group(1), 16) != 0:
        found.append("protected_mode_entry is not at image offset 0")
    return found


def main():
    path = sys.argv[1]
    problems = faults(path)
    for p in problems:
        print(f"{path}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
