#!/usr/bin/env python3
"""imginfo --block: a boot parameter block read back field by field."""
import os
import struct
import unittest

from imagelib import imginfo_json, run, take_paths

P = take_paths(["imginfo", "workdir"])


def block_file(name, edit):
    block = bytearray(4096)
    edit(block)
    path = os.path.join(P["workdir"], name)
    with open(path, "wb") as f:
        f.write(block)
    return path


def sample(b):
    struct.pack_into("<BB", b, 0x00, 3, 7)                 # cursor
    struct.pack_into("<HH", b, 0x12, 1280, 800)            # fb_width, fb_height
    struct.pack_into("<I", b, 0x18, 0xC0000000)            # fb_base
    b[0x0F] = 0x70                                          # video_type
    b[0x1C0:0x1C4] = b"EL32"
    struct.pack_into("<I", b, 0x1C4, 0x7F9E0018)           # system_table
    struct.pack_into("<I", b, 0x1E0, 0x8000)               # alt_mem_k
    b[0x1E8] = 2                                           # e820_entries
    struct.pack_into("<QQI", b, 0x2D0, 0, 0x9F000, 1)
    struct.pack_into("<QQI", b, 0x2D0 + 20, 0x100000, 0x1FF00000, 2)
    struct.pack_into("<QQI", b, 0x2D0 + 40, 0xDEAD0000, 1, 1)  # beyond the count
    struct.pack_into("<I", b, 0x228, 0x7FF00000)           # cmd_line_ptr
    struct.pack_into("<Q", b, 0x250, 0x12345678)           # setup_data


class Block(unittest.TestCase):
    def test_fields_by_name(self):
        info = imginfo_json(P["imginfo"], "--block", block_file("sample.bin", sample))
        self.assertEqual(info["screen_info"]["cursor_x"], 3)
        self.assertEqual(info["screen_info"]["cursor_y"], 7)
        self.assertEqual(info["screen_info"]["fb_width"], 1280)
        self.assertEqual(info["screen_info"]["fb_base"], 0xC0000000)
        self.assertEqual(info["screen_info"]["video_type"], 0x70)
        self.assertEqual(info["efi_info"]["firmware_signature"], "EL32")
        self.assertEqual(info["efi_info"]["system_table"], 0x7F9E0018)
        self.assertEqual(info["alt_mem_k"], 0x8000)
        self.assertEqual(info["hdr"]["cmd_line_ptr"], 0x7FF00000)
        self.assertEqual(info["setup_data_head"], 0x12345678)
        self.assertEqual(info["e820_table"], [
            {"base": 0, "length": 0x9F000, "type": 1, "kind": "usable"},
            {"base": 0x100000, "length": 0x1FF00000, "type": 2, "kind": "reserved"},
        ])

    def test_count_beyond_the_table_is_capped(self):
        info = imginfo_json(P["imginfo"], "--block", block_file("full.bin", lambda b: b.__setitem__(0x1E8, 200)))
        self.assertEqual(len(info["e820_table"]), 128)

    def test_person_readable_form(self):
        out = run(P["imginfo"], "--block", block_file("sample.bin", sample)).stdout
        for line in ("fb_width: 0x500", "firmware_signature: EL32", "[1] base=0x100000 length=0x1ff00000",
                     "setup_data_head: 0x12345678"):
            self.assertIn(line, out)

    def test_wrong_size_is_refused(self):
        path = os.path.join(P["workdir"], "short.bin")
        with open(path, "wb") as f:
            f.write(bytes(100))
        r = run(P["imginfo"], "--block", path, check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("4096 bytes", r.stderr)


if __name__ == "__main__":
    unittest.main()
