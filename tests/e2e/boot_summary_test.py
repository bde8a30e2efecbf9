#!/usr/bin/env python3
"""The boot summary without a machine: verdicts of made-up reports, the
one-screen bound on a report at its limits, and the explanations of boots
that produced no report."""
import contextlib
import io
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402
import boot_summary  # noqa: E402

CHECKS = ("runs_at_link", "reloc_tables", "data_intact", "bss_clear")
OVMF_COMMAND = ["qemu-system-i386", "-machine", "q35,smm=on", "-m", "512M", "-drive",
                "if=pflash,format=raw,unit=0,readonly=on,file=" + bootlib.OVMF_CODE]


def block_lines(block):
    return ["block.0x%08x=%s" % (o, block[o:o + 64].hex()) for o in range(0, 4096, 64)]


def report(cmdline=b"console=ttyS0", e820=16, guids=(), fault=None, failed=(), cut_after=None,
           screen=("fb.video_type=0x00000000",)):
    block = bytearray(4096)
    block[0x1c0:0x1c4] = b"EL32"
    block[0x210] = 0x21
    registers = dict.fromkeys(bootlib.REGISTERS, 8)
    registers.update(esi=0x1dfb1000, cr0=0x40000033, eflags=6, cs=0x10)
    lines = ["payload-report=begin", "version=1"]
    lines += ["reg.%s=0x%08x" % item for item in registers.items()]
    lines += ["kernel.load=0x01800000", "kernel.entry_virt=0xc1800000",
              "kernel.end=0x0180a000", "block.addr=0x1dfb1000"] + block_lines(block)
    lines += ["cmdline.addr=0x000000001dfb0010", "cmdline.len=%d" % len(cmdline),
              "cmdline.hex=" + cmdline.hex(), "e820.count=%d" % e820]
    lines += ["e820.%d=0x%016x 0x%016x %d" % (i, i << 24, 1 << 23, 1 + i % 4) for i in range(e820)]
    lines += ["efi.signature=454c3332", "efi.systab=0x1ecf1010", "efi.tables=%d" % len(guids),
              "efi.tables_addr=0x1ecf1b10"]
    for i, (guid, data) in enumerate(guids):
        lines += ["efi.table.%d.guid=%s" % (i, guid.lower()), "efi.table.%d.addr=0x1ee83000" % i,
                  "efi.table.%d.kind=other" % i, "efi.table.%d.len=%d" % (i, len(data)),
                  "efi.table.%d.hex=%s" % (i, data.hex())]
    lines += screen
    if fault:
        lines += ["fault.vector=14", "fault.error_code=0x00000002", "fault.eip=0xc1800123",
                  "fault.cr2=0x00000000", "status=fail"]
    else:
        lines += ["check.%s=%s" % (c, "fail" if c in failed else "ok") for c in CHECKS]
        lines += ["status=%s" % ("fail" if failed else "pass")]
    lines += ["exit.value=0x000000%d" % (11 if failed or fault else 10), "payload-report=end"]
    if cut_after:
        lines = lines[:next(i for i, l in enumerate(lines) if l.startswith(cut_after)) + 1]
    return bootlib.parse_report("firmware noise\n" + "\n".join(lines) + "\n")


RSDP = b"RSD PTR " + bytes([0x2c]) + b"BOCHS " + bytes([2]) + bytes(20)


class Verdict(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            ("every check passed", {}, "PASS: the kernel ran relocated at 0x01800000 and passed all 4"),
            ("a failed check", {"failed": ("reloc_tables",)}, "FAIL: self checks failed: reloc_tables"),
            ("an exception", {"fault": True}, "FAIL: processor exception 14 at EIP 0xc1800123"),
            ("a report cut off", {"cut_after": "check.runs_at_link"},
             "FAIL: the report stops after check.runs_at_link"),
            ("a report cut off before the block", {"cut_after": "reg.esi"},
             "FAIL: the report stops after reg.esi"),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                lines = boot_summary.summary_lines(report(**options))
                self.assertTrue(lines[-1].startswith(expected), lines[-1])


class OneScreen(unittest.TestCase):
    def test_a_report_at_its_limits_stays_on_one_screen(self):
        unnamed = [("%08x-0000-4000-8000-%012x" % (i, i), bytes(64)) for i in range(30)]
        named = [(boot_summary.ACPI_20_GUID, RSDP), (boot_summary.SMBIOS_GUID, b"_SM_\0\0\x02\x08"),
                 (boot_summary.ACPI_10_GUID, RSDP[:12]), (boot_summary.SMBIOS3_GUID, b"_SM3_")]  # cut short
        screen = ["initrd.addr=0x1e000000", "initrd.size=0x12345678", "initrd.crc32=0xdeadbeef",
                  "fb.video_type=0x00000070", "fb.base=0xfffff000", "fb.width=65535", "fb.height=65535",
                  "fb.depth=32", "fb.line_length=65535", "fb.error=bad_geometry", "fb.drawn=0"]
        rep = report(cmdline=b"console=ttyS0 \x1b\x07" + b"w" * 2030, e820=128, guids=named + unnamed,
                     screen=screen)
        lines = boot_summary.summary_lines(rep, title="summary", report_path="/r" * 60)
        text = "\n".join(lines)
        self.assertLessEqual(len(lines), 40, text)
        self.assertLessEqual(max(map(len, lines)), boot_summary.WIDTH, text)
        self.assertIn('cmdline   "console=ttyS0 \\x1b\\x07www', text)
        self.assertIn("... 108 more in the raw report", text)
        self.assertIn("... 24 more in the raw report", text)
        self.assertRegex(text, r"\n    ACPI 1\.0 +0x1ee83000\n")
        self.assertRegex(text, r"\n    SMBIOS 3 +0x1ee83000\n")
        self.assertRegex(text, r"ACPI 2\.0 +0x1ee83000  RSDP revision 2, OEM BOCHS")
        self.assertIn("SMBIOS 2             0x1ee83000  entry point version 2.8", text)
        self.assertIn("initrd    291.3 MiB at 0x1e000000, CRC-32 0xdeadbeef", text)
        self.assertIn("framebuffer 65535x65535x32 at 0xfffff000, 65535 bytes a line; not drawn: bad_geometry",
                      text)


class Result:
    def __init__(self, serial="", exit_status=0, timed_out=False, qemu_output="", command=None,
                 elapsed=2.0):
        self.serial, self.exit_status, self.timed_out = serial, exit_status, timed_out
        self.qemu_output, self.elapsed = qemu_output, elapsed
        self.command = command or OVMF_COMMAND


def with_memory(size):
    command = list(OVMF_COMMAND)
    command[command.index("-m") + 1] = size
    return command


class NoReport(unittest.TestCase):
    def test_explanations(self):
        stub = ("\x1b[2JEFI stub: WARNING: Decompression failed: bad data\r\n"
                "EFI stub: ERROR: Failed to decompress kernel\r\n")
        cases = [
            ("QEMU could not start", Result(exit_status=1, qemu_output="qemu-system-i386: cannot set up"
                                            " guest memory 'pc.ram'\n"),
             ["QEMU did not run the machine", "cannot set up guest memory"], []),
            ("reset at 32M", Result(command=with_memory("32M")),
             ["reset before the firmware wrote anything", "needs at least 64 MiB", "has 32 MiB"], []),
            ("silent hang with enough memory", Result(exit_status=None, timed_out=True, elapsed=120),
             ["Nothing arrived on the serial line in 120 s"], ["too little memory"]),
            ("a hang at 2G is not blamed on memory", Result(exit_status=None, timed_out=True,
                                                            command=with_memory("2G")),
             ["hung before"], ["too little memory"]),
            ("the stub stopped", Result(serial=stub),
             ["UEFI stub stopped", "  EFI stub: ERROR: Failed to decompress kernel"], ["\x1b"]),
            ("the firmware refused the image",
             Result(serial="BdsDxe: failed to load Boot0001 \"UEFI Misc Device\": Access Denied\r\n"),
             ["did not start the image", "Access Denied"], []),
            ("firmware output, then nothing", Result(serial="BdsDxe: starting Boot0001\r\n"),
             ["1 line but no kernel report", "reset (a triple fault", "  BdsDxe: starting Boot0001"], []),
            ("firmware output, then a hang", Result(serial="BdsDxe: starting Boot0001\r\n", exit_status=None,
                                                    timed_out=True, elapsed=30),
             ["no kernel report", "stopped after 30 s"], ["triple fault"]),
            ("a kernel of one's own that ends the run", Result(serial="hello\n", exit_status=33),
             ["1 line but no kernel report", "status 33: the kernel wrote 0x10 to port 0xf4", "  hello"], []),
        ]
        for name, result, present, absent in cases:
            with self.subTest(name):
                text = boot_summary.describe(result)
                lines = text.split("\n")
                self.assertTrue(all(len(l) <= boot_summary.WIDTH for l in lines), text)
                flat = " ".join(text.split())  # whatever the line breaks
                for phrase in present:
                    self.assertIn(" ".join(phrase.split()), flat)
                for phrase in absent:
                    self.assertNotIn(phrase, text)
                self.assertEqual(lines[-len(boot_summary.rerun_command(result.command)) - 1],
                                 "To rerun it by hand (the serial output goes to the file after -serial):")

    def test_a_rerun_whose_files_are_gone_says_so(self):
        gone = OVMF_COMMAND + ["-serial", "file:/nonexistent/boot-x/serial.txt"]
        here = OVMF_COMMAND + ["-serial", "file:%s/serial.txt" % os.path.dirname(os.path.abspath(__file__))]
        for name, command, says in (("gone", gone, True), ("still there", here, False)):
            with self.subTest(name):
                text = boot_summary.describe(Result(command=command))
                self.assertEqual("temporary folder that is gone" in " ".join(text.split()), says, text)

    def test_rerun_command_is_the_same_command(self):
        workdir = "/tmp/a folder" + "/deep" * 12
        tail = ["-append", "a b 'c'", "-kernel", "/x" * 40, "-no-reboot"]
        cases = [("files of its own", ["-serial", "file:%s/serial.txt" % workdir,
                                       "-drive", "if=pflash,file=%s/vars.fd" % workdir],
                  ["cd", workdir, "&&"], ["-serial", "file:serial.txt", "-drive", "if=pflash,file=vars.fd"]),
                 ("no serial log", [], [], [])]
        for name, files, prefix, relative in cases:
            with self.subTest(name):
                lines = boot_summary.rerun_command(OVMF_COMMAND + files + tail)
                self.assertTrue(all(len(l) <= boot_summary.WIDTH for l in lines), lines)
                joined = " ".join(l[:-2] if l.endswith(" \\") else l for l in lines)
                self.assertEqual(shlex.split(joined), prefix + OVMF_COMMAND + relative + tail)


class FailedChecks(unittest.TestCase):
    def test_only_the_failed_cases_boots_are_summed_up(self):
        check = bootlib.Checks()
        check.boot("good", Result(serial="good boot\n"))
        check.boot("bad", Result(serial="bad boot\n"))
        check("good", True, "fine")
        check("bad", False, "broken")
        check("bad", False, "broken again")
        check("unbooted", False, "no boot kept")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check.finish()
        text = out.getvalue()
        self.assertEqual(status, 1)
        self.assertIn("FAIL bad: broken\nFAIL bad: broken again\nFAIL unbooted: no boot kept\n", text)
        self.assertEqual(text.count("The boot of "), 1, text)
        self.assertIn("The boot of bad:\nNo kernel report", text)
        self.assertIn("bad boot", text)
        self.assertNotIn("good boot", text)


if __name__ == "__main__":
    unittest.main()
