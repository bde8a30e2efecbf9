#!/usr/bin/env python3
"""The UEFI road under OVMF IA32: the image started as \\EFI\\BOOT\\BOOTIA32.EFI
and through QEMU's -kernel/-append hands the example kernel a block whose
efi_info, e820 table, header fields and command line agree with what the
firmware reported; a corrupt payload returns to the firmware.

usage: uefi_boot_test.py IMAGE [CHAINLOADER]"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE = sys.argv[1]
CHAINLOADER = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
MIB = 1 << 20
KERNEL_LOWEST, KERNEL_LIMIT, KERNEL_ALIGN = 16 * MIB, 512 * MIB, 2 * MIB
E820_TYPE = {0: 2, 1: 1, 2: 1, 3: 1, 4: 1, 5: 2, 6: 2, 7: 1, 8: 5, 9: 3, 10: 4,
             11: 2, 12: 2, 13: 2, 14: 7}
TEXT = "console=ttyS0 root=/dev/vda quiet=no key=value"  # -append carries bytes, not UTF-16

check = bootlib.Checks()


def le(block, off, n):
    return int.from_bytes(block[off:off + n], "little")


def expected_e820(descriptors):
    out = []
    for d in descriptors:
        t = E820_TYPE.get(d["type"])
        if t is None:
            continue
        length = d["pages"] * 4096
        if out and out[-1][2] == t and out[-1][0] + out[-1][1] == d["phys"]:
            out[-1] = (out[-1][0], out[-1][1] + length, t)
        else:
            out.append((d["phys"], length, t))
    return out


def first_slot(descriptors, load, size):
    """First 2 MiB-aligned slot in map order as it was before the buffer was
    taken: the buffer's descriptor counts as free again, joined with the
    free memory that touches it."""
    free = [(i, d["phys"], d["phys"] + d["pages"] * 4096) for i, d in enumerate(descriptors)
            if d["type"] == 7 or (d["type"] == 1 and d["phys"] == load)]
    groups = []
    for i, start, end in sorted(free, key=lambda f: f[1]):
        if groups and groups[-1][2] == start:
            groups[-1] = (min(groups[-1][0], i), groups[-1][1], end)
        else:
            groups.append((i, start, end))
    for _, start, end in sorted(groups):
        end = min(end, KERNEL_LIMIT)
        first = -(-max(start, KERNEL_LOWEST) // KERNEL_ALIGN) * KERNEL_ALIGN
        if first + size <= end:
            return first
    return None


def check_block(case, rep, command_line):
    check(case, rep["status"] == "pass" and rep["complete"], "kernel report did not pass")
    block = rep["block"] or bytes(4096)
    check(case, block[0x1c0:0x1c4] == b"EL32", "efi_info signature %r" % block[0x1c0:0x1c4])
    table = bootlib.find_config_table(rep, bootlib.MEMMAP_SNAPSHOT_GUID)
    check(case, table is not None, "no memory map snapshot table")
    if table is None:
        return
    check(case, le(block, 0x1d0, 4) == table["addr"] + 20, "memory_map is not 20 bytes into the table")
    check(case, le(block, 0x1d8, 4) == 0 and le(block, 0x1dc, 4) == 0, "high words not 0")
    memmap = table["memmap"]
    check(case, le(block, 0x1c8, 4) == memmap["descriptor_size"], "descriptor_size")
    check(case, le(block, 0x1d4, 4) == memmap["memory_map_size"], "memory_map_size")
    e820 = expected_e820(memmap["descriptors"])
    check(case, rep["e820"] == e820[:128], "e820 %s != map %s" % (rep["e820"], e820))
    check(case, le(block, 0x1e0, 4) == 0x8000, "alt_mem_k")
    check(case, le(block, 0x1f2, 2) == 1, "root_flags")
    check(case, le(block, 0x1fa, 2) == 0xffff, "vid_mode")
    check(case, block[0x210] == 0x21, "type_of_loader")
    check(case, le(block, 0x22c, 4) == 0x7fffffff, "initrd_addr_max")
    check(case, rep["cmdline"] == command_line.encode(), "cmdline %r" % rep["cmdline"])
    load = rep["kernel"].get("load")
    buffer = [d for d in memmap["descriptors"] if d["phys"] == load and d["type"] == 1]
    check(case, len(buffer) == 1, "no loader-code buffer at 0x%x" % (load or 0))
    if buffer:
        slot = first_slot(memmap["descriptors"], load, buffer[0]["pages"] * 4096)
        check(case, load == slot, "kernel at 0x%x, first slot 0x%x" % (load, slot or 0))
    check(case, load != 0x1000000, "kernel at 16 MiB, which this firmware owns")


def parse(text):
    return bootlib.parse_report(text)


def command_line_of(text):
    """What the stub makes of UTF-16 load options: UTF-8, cut before the
    last white space outside quotes at or below byte 2047 when longer."""
    out, cut, quoted = b"", 0, False
    for ch in text:
        if ch in "\0\n":
            break
        if ch == '"':
            quoted = not quoted
        elif ch in "\t\v\f\r " and not quoted:
            cut = len(out)
        out += ch.encode()
        if len(out) > 2047:
            return out[:cut]
    return out


def load_option(description, optional_data):
    """An EFI_LOAD_OPTION: active, an empty file path list, OptionalData."""
    end_node = bytes([0x7f, 0xff, 4, 0])
    return ((1).to_bytes(4, "little") + len(end_node).to_bytes(2, "little")
            + (description + "\0").encode("utf-16-le") + end_node + optional_data)


def chainload(tmp, name, options):
    path = os.path.join(tmp, name + ".bin")
    with open(path, "wb") as f:
        f.write(options)
    return bootlib.boot_ovmf_esp(CHAINLOADER, timeout=240,
                                 extra_files={"IMAGE.EFI": IMAGE, "OPTIONS.BIN": path})


def boot_case(case):
    name, how, memory, text = case
    if how == "esp":
        result = bootlib.boot_ovmf_esp(IMAGE, memory=memory, timeout=240)
    elif how == "chain":
        result = chainload(TMP, name, text[1])
        text = text[0]
    else:
        result = bootlib.boot_ovmf_kernel(IMAGE, append=text, memory=memory, timeout=240)
    return name, text, result


def corrupt_image(path):
    data = bytearray(open(IMAGE, "rb").read())
    setup_sects = data[0x1f1] or 4
    payload = (setup_sects + 1) * 512 + le(data, 0x248, 4)
    data[payload + 13 + 8] ^= 0xff  # inside the range-coded data
    open(path, "wb").write(data)


def main():
    cases = [("esp_512M", "esp", "512M", ""),
             ("kernel_append_512M", "kernel", "512M", TEXT),
             ("kernel_128M", "kernel", "128M", TEXT),
             ("kernel_2G", "kernel", "2G", TEXT)]
    global TMP
    long_text = "console=ttyS0 \u00e9t\u00e9 \u20ac \U0001F600 " + " ".join(
        "word%04d" % i for i in range(400))
    utf16 = "console=ttyS0 \u00e9t\u00e9 \u20ac \U0001F600 \"quoted text\" end"
    if CHAINLOADER:
        cases += [
            ("chain_utf16", "chain", "512M",
             (command_line_of(utf16).decode(), (utf16 + "\0").encode("utf-16-le"))),
            ("chain_longer_than_2047", "chain", "512M",
             (command_line_of(long_text).decode(), long_text.encode("utf-16-le"))),
            ("chain_load_option", "chain", "512M",
             ("console=ttyS0 from-load-option",
              load_option("Test boot", "console=ttyS0 from-load-option\0".encode("utf-16-le")))),
        ]
    else:
        print("no chainloader: the load option cases are skipped")
    with tempfile.TemporaryDirectory() as tmp:
        TMP = tmp
        corrupt = os.path.join(tmp, "corrupt.efi")
        corrupt_image(corrupt)
        # Four at a time: the other end-to-end tests run beside these.
        with ThreadPoolExecutor(max_workers=4) as pool:
            bad = pool.submit(bootlib.boot_ovmf_esp, corrupt, "512M", 240,
                              stop_on=bootlib.OVMF_AFTER_RETURN)
            for name, text, result in pool.map(boot_case, cases):
                check.boot(name, result)
                try:
                    rep = parse(result.serial)
                    check_block(name, rep, text)
                except bootlib.ReportError as e:
                    check(name, False, "report: %s" % e)
                print("%s: %.1f s to the report end" % (name, result.elapsed))
            serial = bad.result().serial.replace("\r", "")
    messages = ["EFI stub: WARNING: Decompression failed: ",
                "EFI stub: ERROR: Failed to decompress kernel\n",
                "EFI stub: ERROR: efi_stub_entry() failed!\n"]
    at = [serial.find(m) for m in messages]
    check("corrupt", all(a >= 0 for a in at) and at == sorted(at), "messages: %r" % serial[-600:])
    check("corrupt", "Load Error" in serial[max(at):], "firmware did not see EFI_LOAD_ERROR")
    check("corrupt", bootlib.REPORT_BEGIN not in serial, "kernel ran")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
