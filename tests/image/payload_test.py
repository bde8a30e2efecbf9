#!/usr/bin/env python3
"""The image's payload: what it decodes to, and whether init_size really lets
the legacy road decode it in place."""
import lzma
import os
import resource
import struct
import subprocess
import unittest

from imagelib import LINK_PHYS_BASE, LINK_VIRT_BASE, imginfo_json, run, segments, take_paths

P = take_paths(["imginfo", "mkimage", "image", "core", "payload", "kernel", "workdir"])
PAGE = 4096
KERNEL_BUFFER_LIMIT = 0x1F000000


def load(path):
    with open(path, "rb") as f:
        return f.read()


class Decoded(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kernel = load(P["kernel"])
        payload = load(P["payload"])
        stream = os.path.join(P["workdir"], "stream.lzma")
        with open(stream, "wb") as f:
            f.write(payload[:-4])
        cls.decoded = run_bytes("xz", "--format=lzma", "-dc", stream)
        cls.trailer, = struct.unpack("<I", payload[-4:])

    def test_elf_file_then_list(self):
        self.assertEqual(len(self.decoded), self.trailer)
        self.assertEqual(self.decoded[:len(self.kernel)], self.kernel)
        tail = self.decoded[len(self.kernel):]
        self.assertEqual(len(tail) % 4, 0)
        words = struct.unpack(f"<{len(tail) // 4}I", tail)
        self.assertEqual(words[0], 0)
        self.assertEqual(list(words[1:]), sorted(set(words[1:])), "ascending, no repeats")
        self.assertGreater(len(words), 1, "the kernel has absolute addresses to relocate")

    def test_every_entry_names_a_word_holding_a_kernel_address(self):
        segs = segments(self.kernel)
        link_ranges = [(v, v + m) for v, _, _, _, m in segs] + [(p, p + m) for _, p, _, _, m in segs]
        tail = self.decoded[len(self.kernel):]
        for address in struct.unpack(f"<{len(tail) // 4}I", tail)[1:]:
            paddr = address - LINK_VIRT_BASE + LINK_PHYS_BASE
            word = None
            for _, p, offset, filesz, _ in segs:
                if p <= paddr and paddr + 4 <= p + filesz:
                    word, = struct.unpack_from("<I", self.kernel, offset + paddr - p)
            self.assertIsNotNone(word, f"{address:#x} is not inside the kernel's file data")
            self.assertTrue(any(lo <= word <= hi for lo, hi in link_ranges),
                            f"word at {address:#x} holds {word:#x}, not a kernel address")


def run_bytes(*cmd):
    return subprocess.run(cmd, capture_output=True, check=True).stdout


def in_place_faults(init_size, info, payload, decoded_len, relocation_bound):
    """Replays decoding in place for one init_size, one input byte at a time."""
    footprint = info["pe"]["size_of_image"] - 2 * PAGE  # without headers and .reloc page
    offset = info["setup_header"]["payload_offset"]
    d = init_size - footprint + offset  # stream start - output start
    faults = []
    if init_size < footprint:
        faults.append("the image does not fit")
    dec = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
    written = 0
    stream = payload[:-4]
    for i in range(len(stream)):
        written += len(dec.decompress(stream[i:i + 1]))
        if written + 1 > d + i + 1:
            faults.append(f"after {i + 1} input bytes the output reaches unread input")
            break
    if max(decoded_len, relocation_bound + 4) > d + len(payload):
        faults.append("placement writes reach the code after the payload")
    return faults


class InPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.info = imginfo_json(P["imginfo"], P["image"])
        cls.payload = load(P["payload"])
        kernel = load(P["kernel"])
        segs = segments(kernel)
        cls.footprint = max(p + m for _, p, _, _, m in segs) - LINK_PHYS_BASE
        cls.bound = max(p + f for _, p, _, f, _ in segs) - LINK_PHYS_BASE
        cls.decoded_len = struct.unpack("<I", cls.payload[-4:])[0]

    def test_init_size_is_safe_and_smallest(self):
        init_size = self.info["setup_header"]["init_size"]
        self.assertGreaterEqual(init_size, self.footprint)
        self.assertEqual(in_place_faults(init_size, self.info, self.payload, self.decoded_len, self.bound), [])
        smaller = init_size - PAGE
        if smaller >= self.footprint:
            self.assertNotEqual(
                in_place_faults(smaller, self.info, self.payload, self.decoded_len, self.bound), [],
                "one page less would still be safe")

    def test_forced_init_size(self):
        init_size = self.info["setup_header"]["init_size"]
        out = os.path.join(P["workdir"], "forced.img")
        too_small = "is too small: decoding in place needs at least"
        cases = [
            (init_size, None),
            (init_size - PAGE, too_small),
            (PAGE, too_small),
            # No kernel buffer of the UEFI road holds more.
            (KERNEL_BUFFER_LIMIT + PAGE, "init_size 0x1f001000 is more than a kernel buffer holds (0x1f000000)"),
        ]
        for forced, message in cases:
            with self.subTest(init_size=hex(forced)):
                if os.path.exists(out):
                    os.remove(out)
                r = run(P["mkimage"], "--init-size", hex(forced), P["core"], P["payload"], out, check=False)
                if message is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(load(out), load(P["image"]))
                else:
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn(message, r.stderr)
                    self.assertFalse(os.path.exists(out), "no image is written")

    def test_init_size_argument_is_read_whole(self):
        init_size = self.info["setup_header"]["init_size"]
        out = os.path.join(P["workdir"], "argument.img")
        not_a_number = "is not a number (decimal, or hexadecimal after 0x)"
        cases = [
            (str(init_size), None),
            (hex(init_size).upper().replace("0X", "0x"), None),
            ("abc", not_a_number),
            ("", not_a_number),
            ("0x", not_a_number),
            (hex(init_size) + "junk", not_a_number),
            (hex(init_size) + ".5", not_a_number),
            ("1M", not_a_number),
            ("-4096", not_a_number),
            ("0x100000000", "does not fit in 32 bits"),
            ("99999999999999999999999", "does not fit in 32 bits"),
        ]
        for argument, message in cases:
            with self.subTest(argument=argument):
                if os.path.exists(out):
                    os.remove(out)
                r = run(P["mkimage"], "--init-size", argument, P["core"], P["payload"], out, check=False)
                if message is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(load(out), load(P["image"]))
                else:
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr, f"mkimage: --init-size: '{argument}' {message}\n")
                    self.assertFalse(os.path.exists(out))


def linked_payload_offset(core):
    """File offset of payload_data in the core ELF."""
    address = symbols_of(P["core"])["payload_data"]
    for vaddr, _, offset, filesz, _ in segments(core):
        if vaddr <= address < vaddr + filesz:
            return offset + address - vaddr
    raise AssertionError("payload_data lies in no load segment")


def symbols_of(path):
    out = run("nm", path).stdout
    return {l.split()[2]: int(l.split()[0], 16) for l in out.splitlines() if len(l.split()) == 3}


class PayloadTrust(unittest.TestCase):
    """mkimage reads a payload users made: neither its length word nor a
    part of the linked payload may pass for the real thing."""

    def mkimage(self, core, payload):
        out = os.path.join(P["workdir"], "trust.img")

        def limit_memory():  # far below the gigabytes a trusted length word would take
            resource.setrlimit(resource.RLIMIT_AS, (384 << 20, resource.RLIM_INFINITY))

        return subprocess.run([P["mkimage"], core, payload, out], capture_output=True, text=True,
                              preexec_fn=limit_memory)

    def test_a_prefix_of_the_linked_payload_is_not_it(self):
        payload = load(P["payload"])
        half = os.path.join(P["workdir"], "half.lzma")
        with open(half, "wb") as f:
            f.write(payload[:len(payload) // 2])
        r = self.mkimage(P["core"], half)
        self.assertEqual(r.returncode, 1)
        self.assertIn("was not linked with the payload", r.stderr)

    def test_length_word_bounds_nothing_it_cannot_back(self):
        core = load(P["core"])
        at = linked_payload_offset(core)
        payload = load(P["payload"])
        true_length = len(payload)
        cases = [
            (0xfffffff0, "the payload's trailer says 4294967280 decoded bytes, more than a kernel buffer holds"),
            (0x1f000000, "the payload decodes to"),
        ]
        for word, message in cases:
            with self.subTest(word=hex(word)):
                forged = payload[:-4] + struct.pack("<I", word)
                paths = []
                for name, data in (("core", core[:at] + forged + core[at + true_length:]), ("payload", forged)):
                    paths.append(os.path.join(P["workdir"], f"forged_{word:x}.{name}"))
                    with open(paths[-1], "wb") as f:
                        f.write(data)
                r = self.mkimage(*paths)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)


class FailedWrite(unittest.TestCase):
    def test_keeps_the_old_image_and_leaves_no_partial_file(self):
        folder = os.path.join(P["workdir"], "limited")
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, "image.img")
        old = b"the previous image"
        with open(out, "wb") as f:
            f.write(old)

        def limit_file_size():  # far below the image's size
            resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024, resource.RLIM_INFINITY))

        r = subprocess.run([P["mkimage"], P["core"], P["payload"], out], capture_output=True, text=True,
                           preexec_fn=limit_file_size)
        self.assertEqual(r.returncode, 1, "a failed write is reported, not a signal death")
        self.assertIn("mkimage: cannot write " + out, r.stderr)
        self.assertEqual(load(out), old)
        self.assertEqual(os.listdir(folder), ["image.img"])


if __name__ == "__main__":
    unittest.main()
