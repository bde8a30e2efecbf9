#!/usr/bin/env python3
"""What the image tools say about an input file they cannot read."""
import os
import unittest

from imagelib import run, take_paths

P = take_paths(["imginfo", "mkpayload", "mkimage", "core", "payload", "workdir"])


class UnreadableInput(unittest.TestCase):
    def test_plain_message_and_no_output(self):
        folder = os.path.join(P["workdir"], "folder")
        os.makedirs(folder)
        missing = os.path.join(P["workdir"], "missing.elf")
        out = os.path.join(P["workdir"], "out")
        is_a_directory = f"cannot read {folder}: Is a directory"
        cases = [
            ("imginfo, an image", [P["imginfo"], folder], "imginfo: " + is_a_directory),
            ("imginfo, a block", [P["imginfo"], "--block", folder], "imginfo: " + is_a_directory),
            ("mkpayload, the kernel", [P["mkpayload"], folder, out], "mkpayload: " + is_a_directory),
            ("mkimage, the core", [P["mkimage"], folder, P["payload"], out], "mkimage: " + is_a_directory),
            ("mkimage, the payload", [P["mkimage"], P["core"], folder, out], "mkimage: " + is_a_directory),
            ("a missing file", [P["mkpayload"], missing, out],
             f"mkpayload: cannot read {missing}: No such file or directory"),
        ]
        for name, command, message in cases:
            with self.subTest(name):
                r = run(*command, check=False)
                self.assertEqual(r.returncode, 1)
                self.assertEqual((r.stdout, r.stderr), ("", message + "\n"))
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
