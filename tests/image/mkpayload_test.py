#!/usr/bin/env python3
"""mkpayload: the relocation list it derives, and the kernels it refuses."""
import os
import resource
import struct
import subprocess
import unittest

from imagelib import LINK_PHYS_BASE, run, take_paths

P = take_paths(["mkpayload", "tiny", "plain", "abs16", "static", "workdir"])


def load(path):
    with open(path, "rb") as f:
        return f.read()


def symbols(path):
    out = run("nm", path).stdout
    return {name: int(value, 16) for value, _, name in (l.split() for l in out.splitlines() if len(l.split()) == 3)}


def make_payload(kernel_path):
    out = os.path.join(P["workdir"], os.path.basename(kernel_path) + ".lzma")
    if os.path.exists(out):
        os.remove(out)
    r = run(P["mkpayload"], kernel_path, out, check=False)
    return r, out


def patched(name, edit):
    data = bytearray(load(P["tiny"]))
    edit(data)
    path = os.path.join(P["workdir"], name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class RelocationList(unittest.TestCase):
    def test_lists_exactly_the_absolute_words(self):
        r, out = make_payload(P["tiny"])
        self.assertEqual(r.returncode, 0, r.stderr)
        payload = load(out)
        self.assertEqual(payload[:13], bytes([0x5D, 0, 0, 0, 4]) + b"\xff" * 8)
        decoded = subprocess.run(["xz", "--format=lzma", "-dc"], input=payload[:-4],
                                 capture_output=True, check=True).stdout
        self.assertEqual(struct.unpack("<I", payload[-4:])[0], len(decoded))
        kernel = load(P["tiny"])
        tail = decoded[len(kernel):]
        listed = list(struct.unpack(f"<{len(tail) // 4}I", tail))
        s = symbols(P["tiny"])
        # movl $message; movl table; movl counter; table's two address words.
        # Not the call (PC-relative), the constant or the word holding the
        # absolute symbol fixed_address.
        expected = sorted([s["kernel_entry"] + 1, s["helper"] + 1, s["helper"] + 7, s["table"], s["table"] + 4])
        self.assertEqual(listed, [0] + expected)


def set_u16(offset, value):
    return lambda d: struct.pack_into("<H", d, offset, value)


def segment_field(at, index, value_of_file):
    """Sets a u32 field of a program header to a function of the file."""
    def edit(d):
        phoff, = struct.unpack_from("<I", d, 0x1C)
        struct.pack_into("<I", d, phoff + 32 * index + at, value_of_file(d))
    return edit


def segment_paddr(index, paddr_of_file):
    return segment_field(12, index, paddr_of_file)


def segment_offset(index, offset_of_file):
    return segment_field(4, index, offset_of_file)


def segment_memsz(index, memsz):
    return segment_field(20, index, lambda d: memsz)


def swap_segments(d):
    """The first two program headers in the other order: the data segment is
    placed first, over the text's file data."""
    phoff, = struct.unpack_from("<I", d, 0x1C)
    first, second = d[phoff:phoff + 32], d[phoff + 32:phoff + 64]
    d[phoff:phoff + 64] = second + first


def set_u32(offset, value):
    return lambda d: struct.pack_into("<I", d, offset, value)


E_ENTRY = 0x18
SHT_SYMTAB = 2
KERNEL_BUFFER_LIMIT = 0x1F000000  # what the image's kernel buffer holds from the link base


class Refusals(unittest.TestCase):
    def test_kernels_the_format_cannot_carry(self):
        cases = [
            ("not ELF", patched("text.elf", lambda d: d.__setitem__(slice(0, 4), b"#!sh")), "not an ELF file"),
            ("64-bit class", patched("class64.elf", lambda d: d.__setitem__(4, 2)), "not a little-endian ELF32"),
            ("other machine", patched("arm.elf", set_u16(0x12, 40)), "not an i386 ELF file"),
            ("shared object", patched("dyn.elf", set_u16(0x10, 3)), "not an executable"),
            ("segment below the link base", patched("low.elf", segment_paddr(0, lambda d: LINK_PHYS_BASE - 0x1000)),
             "lies below the link base"),
            # The list follows the ELF file in the decoded payload.
            ("data placed over the relocation list",
             patched("over_list.elf", segment_paddr(1, lambda d: LINK_PHYS_BASE + len(d) - 4)),
             "would be placed over the relocation list"),
            ("segment data past the end of the file", patched("past_end.elf", segment_offset(1, len)),
             "load segment at p_paddr 0x1001000 has file data past the end of the file"),
            ("data placed over the text before the text is placed", patched("swapped.elf", swap_segments),
             "load segment at p_paddr 0x1001000 would be placed over the file data of the later one at p_paddr "
             "0x1000000 before that is placed"),
            # tiny.elf: text at 0x1000000 (0x19 bytes), data and bss at 0x1001000.
            ("data over the text's last byte", patched("over_text.elf", segment_paddr(1, lambda d: LINK_PHYS_BASE + 0x18)),
             "load segments 0 (0x1000000 to 0x1000019) and 1 (0x1000018 to 0x100303d) overlap in physical memory"),
            ("text's zeroed memory reaching the data by a byte",
             patched("text_into_data.elf", segment_memsz(0, 0x1001)),
             "load segments 0 (0x1000000 to 0x1001001) and 1 (0x1001000 to 0x1004025) overlap in physical memory"),
            ("footprint a byte beyond the kernel buffer",
             patched("huge_bss.elf", segment_memsz(1, KERNEL_BUFFER_LIMIT - 0x1000 + 1)),
             "the kernel's memory footprint (0x1f000001 bytes from the link base 0x1000000) is more than a "
             "kernel buffer holds (0x1f000000)"),
            ("virtual entry point", patched("virt_entry.elf", set_u32(E_ENTRY, 0xC1000000)),
             "entry point 0xc1000000 lies in no load segment's file data; it must be a physical address "
             "counted from the link base 0x1000000"),
            ("ordinary static executable", P["static"], "not at the physical link base 0x1000000"),
            ("no relocation records", P["plain"], "link it with --emit-relocs"),
            ("16-bit absolute address", P["abs16"], "a 16- or 8-bit address of the kernel cannot be relocated"),
            ("truncated", patched("short.elf", lambda d: d.__delitem__(slice(200, None))), "truncated"),
        ]
        for name, path, message in cases:
            with self.subTest(name):
                r, out = make_payload(path)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))

    def test_a_bogus_table_size_is_refused_before_it_is_allocated(self):
        def huge_symbol_table(d):
            shoff, = struct.unpack_from("<I", d, 0x20)
            shnum, = struct.unpack_from("<H", d, 0x30)
            symtab = next(shoff + 40 * i for i in range(shnum)
                          if struct.unpack_from("<I", d, shoff + 40 * i + 4)[0] == SHT_SYMTAB)
            struct.pack_into("<I", d, symtab + 20, 0xFFFFFFF0)
        path = patched("huge_symtab.elf", huge_symbol_table)
        out = os.path.join(P["workdir"], "huge_symtab.lzma")
        limit = 256 << 20  # far less than the 4 GiB the size names
        r = subprocess.run([P["mkpayload"], path, out], capture_output=True, text=True,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("ELF file is truncated", r.stderr)


if __name__ == "__main__":
    unittest.main()
