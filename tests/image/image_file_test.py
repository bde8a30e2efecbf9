#!/usr/bin/env python3
"""The image file as independent readers and our imginfo see it."""
import os
import re
import shutil
import struct
import unittest
import zlib

from imagelib import imginfo_json, run, take_paths

P = take_paths(["imginfo", "image", "payload", "workdir"])


class PeView(unittest.TestCase):
    def test_objdump_reads_an_i386_efi_application(self):
        out = run("objdump", "-x", P["image"]).stdout
        self.assertIn("file format pei-i386", out)
        self.assertRegex(out, r"Magic\s+010b\s+\(PE32\)")
        self.assertRegex(out, r"Subsystem\s+0000000a\s+\(EFI application\)")
        base = int(re.search(r"ImageBase\s+([0-9a-f]+)", out).group(1), 16)
        size = int(re.search(r"SizeOfImage\s+([0-9a-f]+)", out).group(1), 16)
        start = int(re.search(r"start address 0x([0-9a-f]+)", out).group(1), 16)
        self.assertNotEqual(base, 0)
        self.assertTrue(base < start < base + size, "entry outside the image")
        self.assertNotIn("RELOCS_STRIPPED", out)

    def test_readpe_reads_an_i386_efi_application(self):
        coff = run("readpe", "-h", "coff", P["image"]).stdout
        self.assertRegex(coff, r"Machine:\s+0x14c IMAGE_FILE_MACHINE_I386")
        self.assertNotIn("RELOCS_STRIPPED", coff)
        opt = run("readpe", "-h", "optional", P["image"]).stdout
        self.assertRegex(opt, r"Magic number:\s+0x10b \(PE32\)")
        self.assertRegex(opt, r"Subsystem required:\s+0xa \(IMAGE_SUBSYSTEM_EFI_APPLICATION\)")
        entry = int(re.search(r"Entrypoint:\s+0x([0-9a-f]+)", opt).group(1), 16)
        size = int(re.search(r"Size of image:\s+0x([0-9a-f]+)", opt).group(1), 16)
        self.assertTrue(0 < entry < size)
        dirs = run("readpe", "-d", P["image"]).stdout
        self.assertRegex(dirs, r"IMAGE_DIRECTORY_ENTRY_BASERELOC:\s+0x[1-9a-f]")


class SetupHeader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.info = imginfo_json(P["imginfo"], P["image"])
        cls.hdr = cls.info["setup_header"]
        with open(P["image"], "rb") as f:
            cls.file = f.read()

    def test_fixed_fields(self):
        expected = {
            "boot_flag": 0xAA55, "header": 0x53726448, "version": 0x020F,
            "code32_start": 0x100000, "kernel_alignment": 0x200000,
            "relocatable_kernel": 1, "handover_offset": 0, "cmdline_size": 2047,
            "loadflags": 1,
        }
        for field, value in expected.items():
            with self.subTest(field=field):
                self.assertEqual(self.hdr[field], value)

    def test_every_header_field_is_shown_by_name(self):
        text = run(P["imginfo"], P["image"]).stdout
        names = """setup_sects root_flags syssize ram_size vid_mode root_dev boot_flag jump header
            version realmode_swtch start_sys_seg kernel_version type_of_loader loadflags
            setup_move_size code32_start ramdisk_image ramdisk_size bootsect_kludge heap_end_ptr
            ext_loader_ver ext_loader_type cmd_line_ptr initrd_addr_max kernel_alignment
            relocatable_kernel min_alignment xloadflags cmdline_size hardware_subarch
            hardware_subarch_data payload_offset payload_length setup_data pref_address init_size
            handover_offset kernel_info_offset""".split()
        for name in names:
            self.assertRegex(text, rf"\n  {name}: 0x[0-9a-f]+( \(.+\))?\n")
            self.assertIn(name, self.hdr)

    def test_sizes_describe_the_file(self):
        h = self.hdr
        self.assertGreater(h["setup_sects"], 0)
        pm = (h["setup_sects"] + 1) * 512
        init_end = pm + h["syssize"] * 16
        self.assertLessEqual(init_end, len(self.file))
        self.assertEqual(self.info["checksum"]["file_offset"], init_end - 4)
        with open(P["payload"], "rb") as f:
            payload = f.read()
        self.assertEqual(h["payload_length"], len(payload))
        at = pm + h["payload_offset"]
        self.assertEqual(self.file[at:at + len(payload)], payload)

    def test_build_constants_repeat_the_header_and_payload(self):
        c, h = self.info["build_constants"], self.hdr
        self.assertEqual(c["build_init_size"], h["init_size"])
        self.assertEqual(c["payload_input_length"], h["payload_length"])
        self.assertEqual(c["payload_output_length"], self.info["payload"]["output_length"])
        self.assertGreater(c["payload_text_length"], 0)
        self.assertEqual(c["payload_text_length"] % 4096, 0)
        self.assertEqual(h["init_size"] % 4096, 0)

    def test_pe_headers_leave_the_setup_header_alone(self):
        pe = self.info["pe"]
        end = pe["pe_header_offset"] + 4 + 20 + 224 + 40 * len(pe["sections"])
        self.assertLessEqual(end, 0x1F1)

    def test_entry_at_0x200_halts(self):
        jump = self.file[0x200:0x202]
        self.assertEqual(jump[0], 0xEB, "short jump")
        target = 0x202 + jump[1]
        self.assertGreaterEqual(target, 0x26C, "the jump lands inside the header")
        self.assertEqual(self.file[target:target + 4], bytes([0xFA, 0xF4, 0xEB, 0xFD]))  # cli; hlt; jmp hlt


class Checksum(unittest.TestCase):
    def test_right_as_built(self):
        info = imginfo_json(P["imginfo"], P["image"])["checksum"]
        self.assertTrue(info["valid"])
        with open(P["image"], "rb") as f:
            data = f.read()
        slot = info["file_offset"]
        self.assertEqual(struct.unpack_from("<I", data, slot)[0], zlib.crc32(data[:slot]))

    def test_any_flipped_byte_is_noticed(self):
        info = imginfo_json(P["imginfo"], P["image"])
        slot = info["checksum"]["file_offset"]
        copy = os.path.join(P["workdir"], "flipped.img")
        cases = {"MZ header (past the signature)": 2, "setup header": 0x1F9, "payload": info["payload"]["file_offset"] + 20,
                 "last byte before the slot": slot - 1, "checksum slot": slot + 3}
        for name, offset in cases.items():
            with self.subTest(name):
                shutil.copyfile(P["image"], copy)
                with open(copy, "r+b") as f:
                    f.seek(offset)
                    byte = f.read(1)[0]
                    f.seek(offset)
                    f.write(bytes([byte ^ 0x01]))
                self.assertFalse(imginfo_json(P["imginfo"], copy, status=2)["checksum"]["valid"])
                self.assertIn("valid: no", run(P["imginfo"], copy, check=False).stdout)


if __name__ == "__main__":
    unittest.main()
