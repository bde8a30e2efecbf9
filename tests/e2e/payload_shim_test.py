#!/usr/bin/env python3
"""The example payload kernel, started by the test-only Multiboot shim at
link and non-link addresses: its report must echo exactly what the shim
handed over, and a wrong relocation must not pass."""
import os
import re
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # leave no cache behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

SHIM, KERNEL = sys.argv[1], sys.argv[2]
CMDLINE = "console=ttyS0 payload-test \u00e9t\u00e9 key=value"

PASS = {bootlib.QEMU_EXIT_PASS}
SCREENDUMP = "screendump"  # no exit device: QEMU is quit after the screendump
# name, load address, memory, extra shim options, expected QEMU exit statuses
CASES = [
    ("link_address", 0x1000000, "256M", "", PASS),
    ("moved_2m_aligned", 0x3e00000, "256M", "", PASS),
    ("moved_near_512m", 0x1fe00000, "640M", "", PASS),
    # Relocated words point at the identity mapping: it runs, but not at its
    # link addresses, and must say so.
    ("wrong_relocation_runs", 0x3e00000, "256M", "skew=0x40000000", {bootlib.QEMU_EXIT_FAIL}),
    # Relocated words point 1 MiB off: it must not pass (crash or fail).
    ("wrong_relocation_crashes", 0x3e00000, "256M", "skew=0x100000",
     {0, bootlib.QEMU_EXIT_FAIL, None}),
    # Entered with identity paging on; efi_info leads to made-up firmware tables.
    ("efi_tables_paging_on", 0x1800000, "256M", "efi=0x1 paging=0x1", PASS),
    # A framebuffer above 3 GiB (standard VGA's BAR at 0xfd000000).
    ("framebuffer", 0x2000000, "256M", "fb=0x1", SCREENDUMP),
]
# The test picture: eight bars, left to right.
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]

failures = []


def check(case, cond, what):
    if not cond:
        failures.append("%s: %s" % (case, what))


def shim_values(serial):
    return {k: int(v, 16) for k, v in re.findall(r"^shim\.(\w+)=0x([0-9a-f]+)$", serial, re.M)}


def verify_efi(name, rep, shim):
    efi = rep["efi"]
    check(name, efi.get("signature") == b"EL32" and efi.get("systab") == shim["systab"], "efi")
    tables = efi["tables"]
    check(name, [t["kind"] for t in tables] == ["other", "memmap", "initrd", "entropy", "tpmlog"],
          "tables %r" % [t.get("kind") for t in tables])
    if len(tables) != 5:
        return
    other, memmap, initrd, entropy, tpmlog = tables
    check(name, other["data"] == bytes(range(64)), "other table dump")
    mm = memmap["memmap"]
    check(name, (mm["memory_map_size"], mm["descriptor_size"], mm["buffer_size"], mm["map_key"])
          == (96, 48, 192, 0x1234) and len(memmap["data"]) == 20 + 192, "memmap header %r" % mm)
    check(name, [(d["type"], d["phys"], d["pages"], d["attr"]) for d in mm["descriptors"]]
          == [(7, 0x100000, 0x10, 0xf), (3, 0x200000, 0x11, 0xf)], "descriptors")
    block = rep["block"]
    check(name, int.from_bytes(block[0x1d0:0x1d4], "little") == memmap["addr"] + 20,
          "efi_info.memory_map")
    check(name, initrd["initrd"] == {"start": rep["initrd"]["addr"], "length": rep["initrd"]["size"]},
          "initrd record %r" % initrd.get("initrd"))
    check(name, entropy["entropy"] == bytes(range(0x40, 0x60)), "entropy")
    check(name, tpmlog["tpmlog"] == {"log_size": 10, "final_events_size": 0, "log_format": 2,
                                     "log": bytes(range(0x70, 0x7a))}, "tpmlog %r" % tpmlog)


def verify_pass(name, load, result, initrd, extra):
    rep = result.report()
    shim = shim_values(result.serial)
    check(name, rep["complete"] and rep["status"] == "pass", "status %r" % rep["status"])
    check(name, all(rep["checks"].values()) and len(rep["checks"]) == 4, rep["checks"])
    regs = rep["registers"]
    want = {"eax": 0xa0a0a0a0, "ebx": 0xb0b0b0b0, "ecx": 0xc0c0c0c0, "edx": 0xd0d0d0d0,
            "edi": 0xd1d1d1d1, "ebp": 0xb9b9b9b9, "esi": shim["block"], "esp": shim["esp"],
            "eflags": 0x8d7, "cs": 0x08, "ds": 0x10, "es": 0x10, "ss": 0x10,
            "fs": 0x18, "gs": 0x20, "gdtr_base": shim["gdt"], "gdtr_limit": 0x27}
    for reg, value in want.items():
        check(name, regs.get(reg) == value, "reg %s %r != %#x" % (reg, regs.get(reg), value))
    paging = "paging" in extra
    check(name, regs["cr0"] & 0x80000001 == (0x80000001 if paging else 1), "cr0 %#x" % regs["cr0"])
    check(name, not paging or regs["cr3"] == shim["cr3"], "cr3")
    check(name, rep["kernel"]["load"] == load, "load %#x" % rep["kernel"]["load"])
    check(name, rep["kernel"]["entry_virt"] == 0xC0000000 + load, "virt")

    block = rep["block"]
    check(name, rep["block_addr"] == shim["block"] and len(block) == 4096, "block")
    check(name, block[0x210] == 0xff and block[0x202:0x206] == b"HdrS", "header fields")
    check(name, block[0xeec:0x1000] == bytes((i * 7 + 1) & 0xff for i in range(276)),
          "block pattern")
    check(name, rep["cmdline"] == CMDLINE.encode(), "cmdline %r" % rep["cmdline"])
    check(name, rep["cmdline_addr"] == shim["cmdline"], "cmdline addr")

    count = block[0x1e8]
    table = [(int.from_bytes(block[o:o + 8], "little"), int.from_bytes(block[o + 8:o + 16], "little"),
              int.from_bytes(block[o + 16:o + 20], "little"))
             for o in range(0x2d0, 0x2d0 + 20 * count, 20)]
    check(name, count > 2 and rep["e820"] == table and rep["e820_count"] == count, "e820")

    nodes = rep["setup_data"]
    check(name, len(nodes) == 1 and nodes[0]["addr"] == shim["setup_data"]
          and nodes[0]["type"] == 0x7e570001 and nodes[0]["len"] == 24
          and nodes[0]["hex"] == bytes(range(0xa0, 0xb8)), "setup_data %r" % nodes)
    check(name, rep["initrd"] and rep["initrd"]["size"] == len(initrd)
          and rep["initrd"]["crc32"] == bootlib.crc32(initrd), "initrd %r" % rep["initrd"])
    if "efi" in extra:
        verify_efi(name, rep, shim)
    else:
        check(name, rep["efi"].get("signature") == b"\0\0\0\0" and not rep["efi"]["tables"], "efi")


def verify_picture(name, result):
    rep = result.report()
    check(name, rep["status"] == "pass" and rep["fb"].get("drawn") == 1, "fb %r" % rep["fb"])
    check(name, rep["fb"].get("base", 0) >= 0xC0000000, "framebuffer not above 3 GiB")
    shot = result.screendump
    width = rep["fb"].get("width", 0)
    for i, colour in enumerate(BARS):
        for x in (i * width // 8, (i + 1) * width // 8 - 1):
            for y in (0, rep["fb"]["height"] - 1):
                px = bootlib.ppm_pixel(shot, x, y) if shot else None
                check(name, px == colour, "pixel (%d,%d) %r != %r" % (x, y, px, colour))


def run(case, initrd_path):
    name, load, memory, extra, expected = case
    opts = ("load=%#x " % load + extra).strip()
    return bootlib.boot_multiboot(SHIM, [(KERNEL, opts), initrd_path], append=CMDLINE,
                                  memory=memory, timeout=90,
                                  screendump=expected == SCREENDUMP)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        initrd_path = os.path.join(tmp, "initrd.bin")
        initrd = os.urandom(300000)
        with open(initrd_path, "wb") as f:
            f.write(initrd)
        with ThreadPoolExecutor(len(CASES)) as pool:
            results = list(pool.map(lambda c: run(c, initrd_path), CASES))
    for case, result in zip(CASES, results):
        name, load, _, extra, statuses = case
        if statuses == SCREENDUMP:
            check(name, not result.timed_out, "timed out")
            verify_picture(name, result)
            continue
        check(name, result.exit_status in statuses,
              "QEMU exit %r, serial:\n%s" % (result.exit_status, result.serial[-2000:]))
        if result.exit_status == bootlib.QEMU_EXIT_PASS and statuses == PASS:
            verify_pass(name, load, result, initrd, extra)
        if name == "wrong_relocation_runs" and result.exit_status == bootlib.QEMU_EXIT_FAIL:
            rep = result.report()
            check(name, rep["status"] == "fail" and not rep["checks"]["runs_at_link"],
                  "checks %r" % rep["checks"])
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
