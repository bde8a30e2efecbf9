#!/usr/bin/env python3
"""imginfo explains what it reads: decoded header values, one verdict line
naming the first thing wrong, non-images named as such, --help."""
import json
import os
import random
import struct
import unittest

from imagelib import imginfo_json, run, take_paths

P = take_paths(["imginfo", "image", "workdir"])

with open(P["image"], "rb") as f:
    IMAGE = f.read()
SETUP_SECTS = IMAGE[0x1F1] or 4
PM = (SETUP_SECTS + 1) * 512
PE = struct.unpack_from("<I", IMAGE, 0x3C)[0]
PAYLOAD_AT = PM + struct.unpack_from("<I", IMAGE, 0x248)[0]
SIZE_OF_HEADERS_AT = PE + 24 + 60
LAST_SECTION_AT = PE + 24 + 224 + 40 * (struct.unpack_from("<H", IMAGE, PE + 6)[0] - 1)
LAST_SECTION = IMAGE[LAST_SECTION_AT:LAST_SECTION_AT + 8].rstrip(b"\0").decode()
LAST_RAW_SIZE, LAST_RAW_AT = struct.unpack_from("<II", IMAGE, LAST_SECTION_AT + 16)
VALID_STATUS, INVALID_STATUS = 0, 2


def file_of(name, content):
    path = os.path.join(P["workdir"], name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def variant(name, edit):
    data = bytearray(IMAGE)
    edit(data)
    return file_of(name, data)


def pack(fmt, offset, value):
    return lambda d: struct.pack_into(fmt, d, offset, value)


def flip(offset):
    return lambda d: d.__setitem__(offset, d[offset] ^ 0xFF)


def signed(d):
    """What a signer does: a PE checksum, a certificate table appended and
    named in the security directory entry."""
    struct.pack_into("<I", d, PE + 24 + 64, 0x1D2E3)
    struct.pack_into("<II", d, PE + 24 + 128, len(d), 0x208)
    d.extend(random.Random(7).randbytes(0x208))


def both(*edits):
    return lambda d: [edit(d) for edit in edits]


def cut(count):
    return lambda d: d.__delitem__(slice(len(d) - count, None))


class Verdict(unittest.TestCase):
    def test_first_thing_wrong(self):
        cases = [
            ("as built", lambda d: None, "valid boot image"),
            ("signed", signed, "valid boot image"),
            ("signed after a payload byte flipped", both(flip(PAYLOAD_AT + 20), signed),
             "the image checksum is wrong: stored 0x"),
            ("a flipped payload byte", flip(PAYLOAD_AT + 20), "the image checksum is wrong: stored 0x"),
            ("syssize past the end", pack("<I", 0x1F4, 0x100000),
             "syssize (0x100000 16-byte units from 0x%x) runs past the end of the file by %d bytes"
             % (PM, PM + 0x1000000 - len(IMAGE))),
            # The firmware refuses a PE section whose raw data the file does not hold in full.
            ("one byte short", cut(1), "the PE section %s's raw data (0x%x bytes at 0x%x) runs past the end of "
             "the file by 1 byte" % (LAST_SECTION, LAST_RAW_SIZE, LAST_RAW_AT)),
            ("one sector short", cut(512), "the PE section %s's raw data (0x%x bytes at 0x%x) runs past the end "
             "of the file by 512 bytes" % (LAST_SECTION, LAST_RAW_SIZE, LAST_RAW_AT)),
            ("headers larger than the file", pack("<I", SIZE_OF_HEADERS_AT, 0x100000),
             "the PE headers (SizeOfHeaders 0x100000) run past the end of the file by %d bytes"
             % (0x100000 - len(IMAGE))),
            ("a setup area larger than the file", lambda d: d.__setitem__(0x1F1, 0xFF),
             "the setup area (setup_sects 255: 0x20000 bytes) runs past the end of the file by %d bytes"
             % (0x20000 - len(IMAGE))),
            ("no PE signature", flip(PE), "no PE header at 0x%x (the offset at 0x3c)" % PE),
            ("a BIOS program's subsystem", pack("<H", PE + 24 + 68, 3),
             "the PE subsystem is 3, not an EFI application (10)"),
            ("relocations stripped", lambda d: d.__setitem__(PE + 4 + 18, d[PE + 4 + 18] | 1),
             "the PE header says RELOCS_STRIPPED, which UEFI firmware refuses"),
            ("payload beyond the image", pack("<I", 0x24C, 0x7FFFFFF0), "the payload (0x7ffffff0 bytes at "),
            ("init_size that the build did not record", pack("<I", 0x260, 0x1234000),
             "no build-constants record repeats init_size"),
        ]
        for name, edit, verdict in cases:
            with self.subTest(name):
                path = variant(name.replace(" ", "_") + ".img", edit)
                valid = verdict == "valid boot image"
                status = VALID_STATUS if valid else INVALID_STATUS
                text = run(P["imginfo"], path, check=False)
                self.assertEqual(text.returncode, status, text.stderr)
                last = text.stdout.rstrip("\n").split("\n")[-1]
                self.assertTrue(last.startswith("verdict: " + verdict), last)
                info = imginfo_json(P["imginfo"], path, status=status)
                self.assertEqual(info["valid"], valid)
                self.assertTrue(info["verdict"].startswith(verdict))
                self.assertEqual(info["verdict"], (info["problems"] or ["valid boot image"])[0])

    def test_every_problem_is_listed_not_only_the_first(self):
        path = variant("two_faults.img", pack("<I", 0x260, 0x1234000))  # the checksum breaks too
        problems = imginfo_json(P["imginfo"], path, status=INVALID_STATUS)["problems"]
        self.assertEqual(len(problems), 2, problems)
        self.assertTrue(problems[1].startswith("the image checksum is wrong"))

    def test_non_images_are_named_as_such(self):
        noise = random.Random(13).randbytes(8192)
        zeros_with_syssize = bytearray(8192)
        struct.pack_into("<I", zeros_with_syssize, 0x1F4, 0x100)
        cases = [
            ("random bytes", noise, "no MZ signature at offset 0"),
            ("zeros with a syssize", bytes(zeros_with_syssize), "no MZ signature at offset 0"),
            ("an ELF file", b"\x7fELF" + bytes(4092), "no MZ signature at offset 0"),
            ("an MZ program", b"MZ" + bytes(4094), "no 0xAA55 boot flag at offset 0x1fe"),
            ("a boot sector", IMAGE[:0x1FE] + b"\x55\xaa" + bytes(4096), "no \"HdrS\" setup header signature"),
            ("a header cut short", IMAGE[:0x240], "576 bytes end inside the setup header"),
            ("an empty file", b"", "no MZ signature at offset 0"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = file_of(name.replace(" ", "_") + ".bin", content)
                for args in ((), ("--json",)):
                    r = run(P["imginfo"], *args, path, check=False)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stdout, "")
                    self.assertIn("imginfo: not a boot image: " + message, r.stderr)


class Decoded(unittest.TestCase):
    def test_values_with_their_meaning(self):
        cases = [
            ("as built", lambda d: None,
             ["  version: 0x20f (2.15)", "  loadflags: 0x1 (LOADED_HIGH)", "  header: 0x53726448 (HdrS)",
              "  kernel_alignment: 0x200000 (2 MiB)", "  cmdline_size: 0x7ff (2047 bytes)",
              "  machine: 0x14c (i386)", "  subsystem: 0xa (EFI application)",
              "  lzma_size_field: 0xffffffffffffffff (unknown: an end marker closes the stream)",
              "  handover_offset: 0x0 (no firmware hand-over entry)", "  valid: yes"]),
            ("other flags and version", lambda d: (pack("<H", 0x236, 0x81)(d), pack("<H", 0x206, 0x20c)(d),
                                                   d.__setitem__(0x211, 0xA3)),
             ["  xloadflags: 0x81 (XLF_KERNEL_64 | XLF_MEM_ENCRYPTION)", "  version: 0x20c (2.12)",
              "  loadflags: 0xa3 (LOADED_HIGH | KASLR_FLAG | QUIET_FLAG | CAN_USE_HEAP)"]),
            ("a bit without a name", lambda d: d.__setitem__(0x211, 0x05), ["  loadflags: 0x5 (LOADED_HIGH | 0x4)"]),
            ("a size of several MiB", pack("<I", 0x260, 0x8CD000), ["  init_size: 0x8cd000 (8.8 MiB)"]),
        ]
        for name, edit, lines in cases:
            with self.subTest(name):
                # An edited header breaks the checksum: the report is printed all the same.
                out = run(P["imginfo"], variant(name.replace(" ", "_") + ".img", edit), check=False).stdout
                for line in lines:
                    self.assertIn("\n" + line + "\n", out)

    def test_json_keeps_numbers_exact_and_meanings_beside_them(self):
        info = imginfo_json(P["imginfo"], P["image"])
        hdr, payload = info["setup_header"], info["payload"]
        self.assertEqual((hdr["version"], hdr["version_decoded"]), (0x20F, "2.15"))
        self.assertEqual(hdr["loadflags_decoded"], ["LOADED_HIGH"])
        self.assertEqual(hdr["xloadflags_decoded"], [])
        self.assertEqual(payload["lzma_size_field"], "0xffffffffffffffff")  # above 2^53
        self.assertEqual(payload["lzma_dictionary"], 0x4000000)
        numbers = []
        json.loads(run(P["imginfo"], "--json", P["image"]).stdout, parse_int=lambda t: numbers.append(int(t)))
        self.assertLessEqual(max(numbers), 1 << 53)

    def test_help_and_usage(self):
        r = run(P["imginfo"], "--help")
        self.assertTrue(r.stdout.startswith("usage: imginfo [--json] IMAGE\n"), r.stdout)
        self.assertIn("verdict", r.stdout)
        for args in ((), ("a.img", "b.img"), ("--bogus", P["image"])):
            with self.subTest(args=args):
                r = run(P["imginfo"], *args, check=False)
                self.assertEqual(r.returncode, 1)
                self.assertIn("usage: imginfo", r.stderr)


if __name__ == "__main__":
    unittest.main()
