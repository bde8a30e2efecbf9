#!/usr/bin/env python3
"""Boots an image under OVMF IA32 (QEMU) and prints a one-screen summary of
the example kernel's report, or why there is none. The machine's files (disk,
firmware variables, serial log, raw report) stay in the output folder, so the
printed QEMU command reruns the boot by hand.

usage: demo_boot.py IMAGE [--out DIR] [-m SIZE] [-append TEXT] [--timeout S]"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402
import boot_summary  # noqa: E402


def how_it_boots(args):
    if args.append is None:
        return ("from a FAT disk as \\EFI\\BOOT\\BOOTIA32.EFI, no load options "
                "(so an empty command line)")
    return "through QEMU -kernel with the command line %s" % boot_summary.quoted(
        args.append.encode(), 60)


def save_report(serial, path):
    start = serial.rfind(bootlib.REPORT_BEGIN)
    if start < 0:
        if os.path.exists(path):  # a previous run's: it must not pass for this one's
            os.remove(path)
        return None
    with open(path, "w") as f:
        f.write(serial[start:])
    return path


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image")
    ap.add_argument("--out", default="demo", help="folder for the machine's files (kept)")
    ap.add_argument("-m", "--memory", default="512M", help="guest memory, as QEMU's -m")
    ap.add_argument("-append", "--append", default=None,
                    help="boot through QEMU -kernel with this command line")
    ap.add_argument("--timeout", type=float, default=120, help="seconds before giving up")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    out = os.path.abspath(args.out)
    print("\n" + "\n".join(boot_summary.wrap(
        "== Booting %s under OVMF IA32 (QEMU q35, -m %s), %s; waiting up to %.0f s"
        % (args.image, args.memory, how_it_boots(args), args.timeout))), flush=True)
    if args.append is None:
        result = bootlib.boot_ovmf_esp(args.image, args.memory, args.timeout, workdir=out)
    else:
        result = bootlib.boot_ovmf_kernel(args.image, args.append, memory=args.memory,
                                          timeout=args.timeout, workdir=out)
    report = save_report(result.serial, os.path.join(out, "report.txt"))
    print("\n== What the kernel reported\n")
    print(boot_summary.describe(result, "Boot summary", report, os.path.join(out, "serial.txt")))
    try:
        return 0 if boot_summary.failure(bootlib.parse_report(result.serial)) is None else 1
    except bootlib.ReportError:
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
