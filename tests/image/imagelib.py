"""Shared helpers of the image checks: paths from the command line, ELF32
reading and the imginfo tool."""
import json
import os
import shutil
import struct
import subprocess
import sys

LINK_PHYS_BASE = 0x1000000
LINK_VIRT_BASE = 0xC1000000
PT_LOAD = 1


def take_paths(names):
    """Consumes NAME=PATH arguments, leaving the rest to unittest."""
    paths, rest = {}, [sys.argv[0]]
    for arg in sys.argv[1:]:
        key, sep, value = arg.partition("=")
        if sep and key in names:
            paths[key] = value
        else:
            rest.append(arg)
    missing = set(names) - set(paths)
    if missing:
        sys.exit(f"missing arguments: {', '.join(sorted(missing))}")
    sys.argv = rest
    if "workdir" in paths:  # fresh for every run: nothing of a previous run counts
        shutil.rmtree(paths["workdir"], ignore_errors=True)
        os.makedirs(paths["workdir"])
    return paths


def run(*cmd, check=True):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, check=check)


def imginfo_json(imginfo, *args, status=0):
    """The report; imginfo exits 2 for an image it reads but finds wrong."""
    r = run(imginfo, "--json", *args, check=False)
    if r.returncode != status:
        raise AssertionError(f"imginfo exited {r.returncode}, not {status}: {r.stderr}")
    return json.loads(r.stdout)


def segments(elf):
    """(vaddr, paddr, offset, filesz, memsz) of each PT_LOAD."""
    phoff, = struct.unpack_from("<I", elf, 0x1c)
    phnum, = struct.unpack_from("<H", elf, 0x2c)
    out = []
    for i in range(phnum):
        p_type, offset, vaddr, paddr, filesz, memsz = struct.unpack_from("<6I", elf, phoff + 32 * i)
        if p_type == PT_LOAD:
            out.append((vaddr, paddr, offset, filesz, memsz))
    return out
