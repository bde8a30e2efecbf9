#!/usr/bin/env python3
"""scripts/demo as a person runs it, on this build: a boot with a command
line ends in a one-screen summary that shows the command line as text, the
ACPI tables by name and a passing verdict; a machine with too little memory
for the firmware says so and how to rerun it.

usage: demo_test.py SOURCE_DIR BUILD_DIR WORK_DIR"""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE, BUILD, WORK = (os.path.abspath(p) for p in sys.argv[1:4])
del sys.argv[1:4]
TEXT = "console=ttyS0 demo=\"two words\""
SUMMARY_HEADING = "== What the kernel reported"


def demo(name, *args):
    """scripts/demo's output, split at the summary heading."""
    out = os.path.join(WORK, name)
    run = subprocess.run([os.path.join(SOURCE, "scripts", "demo"), "--out", out, *args],
                         cwd=SOURCE, env=dict(os.environ, BUILD=BUILD), capture_output=True,
                         text=True, timeout=400)
    before, heading, after = run.stdout.partition(SUMMARY_HEADING)
    if not heading:
        raise AssertionError("no summary; stdout:\n%s\nstderr:\n%s" % (run.stdout, run.stderr))
    return run.returncode, before, after.strip("\n").split("\n"), out


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        # One after the other: both runs ask ninja about the same build.
        cls.good = demo("good", "-append", TEXT)
        cls.small = demo("small", "-m", "32M")

    def test_summary_fits_one_screen(self):
        for name, (_, _, lines, _) in (("good", self.good), ("small", self.small)):
            with self.subTest(name):
                lines = [l for l in lines if not l.startswith("  -")]  # the rerun command's options
                self.assertLessEqual(len(lines), 40, "\n".join(lines))
                self.assertLessEqual(max(map(len, lines)), 100, "\n".join(lines))

    def test_stages_are_announced(self):
        before = self.good[1]
        for stage in ("install-deps", "Building the image", "Booting", "-m 512M", TEXT):
            self.assertIn(stage, before)

    def test_a_good_boot_reads_as_text(self):
        status, _, lines, out = self.good
        text = "\n".join(lines)
        self.assertEqual(status, 0, text)
        self.assertIn('  cmdline   "%s" (%d bytes at 0x' % (TEXT, len(TEXT)), text)
        self.assertRegex(text, r"\n    ACPI 2\.0 +0x[0-9a-f]{8}  RSDP revision 2, OEM \w+\n")
        self.assertRegex(text, r"\n    0x[0-9a-f]{8}-0x[0-9a-f]{8} +[\d.]+ [KMG]iB usable ")
        self.assertRegex(lines[-1], r"^PASS: the kernel ran relocated at 0x[0-9a-f]{8} and passed "
                                    r"all 4 self checks \(\d+\.\d s\)$")
        report = os.path.join(out, "report.txt")
        self.assertIn("  raw       the full report: " + report, text)
        with open(report) as f:
            raw = f.read()
        self.assertTrue(raw.startswith("payload-report=begin\n"), raw[:80])
        self.assertIn("\nstatus=pass\n", raw)

    def test_too_little_memory_explains_itself(self):
        status, _, lines, out = self.small
        text = " ".join(" ".join(lines).split())  # whatever the line breaks
        self.assertNotEqual(status, 0)
        self.assertTrue(lines[0].startswith("No kernel report"), text)
        self.assertIn("too little memory for the firmware", text)
        self.assertFalse(os.path.exists(os.path.join(out, "report.txt")))
        rerun = lines[lines.index(next(l for l in lines if l.startswith("To rerun it by hand"))) + 1:]
        command = " ".join(l.rstrip("\\").strip() for l in rerun)
        self.assertTrue(command.startswith("cd %s && qemu-system-i386 " % out), command)
        self.assertIn(" -m 32M ", command)
        self.assertIn(",file=esp.img,", command)
        # As printed, the command runs the same machine again: it resets at once.
        again = subprocess.run(["bash", "-c", "\n".join(rerun)], capture_output=True, text=True,
                               timeout=300)
        self.assertEqual((again.returncode, again.stdout + again.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
