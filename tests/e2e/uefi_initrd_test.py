#!/usr/bin/env python3
"""The initial RAM disk on the UEFI road under OVMF IA32. The example kernel
reports ramdisk_image/ramdisk_size and the CRC-32 of those bytes; each must
match the host's file and the initrd location table:
- LoadFile2: QEMU's -kernel/-initrd, and the test chainloader offering
  \\INITRD.IMG from the FAT disk on the initrd media device path; an empty
  INITRD.IMG boots on without a ramdisk and with a length-0 table;
- files: "initrd=\\a.img initrd=/b/c.img" in the load options, both files
  end to end in option order;
- a missing file stops the image with its messages, and the firmware
  sees the status;
- under swtpm the LoadFile2 initrd is measured into PCR 9: the copied event
  log holds its tagged event with the SHA-256 of the file's bytes.

usage: uefi_initrd_test.py IMAGE CHAINLOADER"""
import hashlib
import os
import shutil
import struct
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE = sys.argv[1]
CHAINLOADER = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
INITRD_ADDR_MAX = 0x7fffffff
BY_LOAD_FILE2 = "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path"
BY_OPTION = "EFI stub: Loaded initrd from command line option"
MEASURED = "EFI stub: Measured initrd data into PCR 9"
EV_EVENT_TAG = 6
INITRD_EVENT = struct.pack("<II", 0x8F3B22EC, 13) + b"Tavro initrd\0"

check = bootlib.Checks()


def blob(size, seed):
    """Bytes no run of which repeats, so a misplaced piece shows in the CRC."""
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xffffffff
        out += state.to_bytes(4, "little")
    return bytes(out[:size])


def write(tmp, name, data):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def options_file(tmp, name, text):
    return write(tmp, name + ".opt", (text + "\0").encode("utf-16-le"))


def check_initrd(case, result, expected, message, limit):
    serial = result.serial.replace("\r", "")
    check(case, message in serial, "no %r in %r" % (message, serial[-800:]))
    try:
        rep = bootlib.parse_report(result.serial)
    except bootlib.ReportError as e:
        check(case, False, "report: %s" % e)
        return
    check(case, rep["status"] == "pass" and rep["complete"], "kernel report did not pass")
    initrd = rep["initrd"] or {}
    if expected:
        check(case, initrd.get("size") == len(expected),
              "initrd.size %r, file %d bytes" % (initrd.get("size"), len(expected)))
        check(case, initrd.get("crc32") == bootlib.crc32(expected),
              "initrd.crc32 %r, file 0x%08x" % (initrd.get("crc32"), bootlib.crc32(expected)))
    else:
        check(case, not initrd, "an empty initrd reached the kernel as %r" % initrd)
    addr = initrd.get("addr", 0)
    check(case, addr % 4096 == 0 and addr + len(expected) - 1 <= limit,
          "initrd at 0x%x beyond 0x%x" % (addr, limit))
    block = rep["block"] or bytes(4096)
    check(case, block[0xc0:0xc8] == bytes(8), "ext_ramdisk_image/size not 0")
    table = bootlib.find_config_table(rep, bootlib.INITRD_MEDIA_GUID)
    check(case, table is not None and table.get("initrd") == {"start": addr, "length": len(expected)},
          "initrd table %r" % (table and table.get("initrd")))


def boot_with_tpm(initrd):
    with bootlib.swtpm() as tpm:
        return bootlib.boot_ovmf_kernel(IMAGE, append="console=ttyS0", initrd=initrd,
                                        timeout=240, extra_args=tpm)


def check_measured(case, result, expected):
    check(case, MEASURED in result.serial, "no %r" % MEASURED)
    try:
        rep = bootlib.parse_report(result.serial)
    except bootlib.ReportError as e:
        check(case, False, "report: %s" % e)
        return
    table = bootlib.find_config_table(rep, bootlib.MEASURED_LOG_GUID)
    check(case, table is not None, "no measured log table")
    if table is None:
        return
    log = table["tpmlog"]["log"]
    header, sizes = bootlib.log_header_digest_sizes(log)
    events = [e for e in bootlib.crypto_agile_events(log[header:], sizes)
              if e["pcr"] == 9 and e["type"] == EV_EVENT_TAG and e["data"] == INITRD_EVENT]
    check(case, len(events) == 1, "initrd events in PCR 9: %d" % len(events))
    if events:
        digest = events[0]["digests"].get(bootlib.TPM_ALG_SHA256)
        check(case, digest == hashlib.sha256(expected).digest(),
              "initrd event digest %s" % (digest and digest.hex()))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        by_qemu = blob(300 * 1024 + 17, 1)      # not a whole number of pages
        offered = blob(200 * 1024 + 3, 2)
        first, second = blob(5000, 3), blob(1024 * 1024 + 4097, 4)  # the second spans two chunks
        qemu_initrd = write(tmp, "qemu.img", by_qemu)
        files = {"A.IMG": write(tmp, "a.img", first), "B/C.IMG": write(tmp, "c.img", second)}
        boots = {}
        with ThreadPoolExecutor(max_workers=4) as pool:
            boots["kernel_initrd"] = pool.submit(
                bootlib.boot_ovmf_kernel, IMAGE, append="console=ttyS0", initrd=qemu_initrd,
                timeout=240)
            if shutil.which(bootlib.SWTPM):
                boots["kernel_initrd_tpm"] = pool.submit(boot_with_tpm, qemu_initrd)
            else:
                print("no swtpm: the measurement case is skipped")
            if CHAINLOADER:
                def chain(name, text, extra, **options):
                    extra = dict(extra, **{"IMAGE.EFI": IMAGE,
                                           "OPTIONS.BIN": options_file(tmp, name, text)})
                    return pool.submit(bootlib.boot_ovmf_esp, CHAINLOADER, timeout=240,
                                       extra_files=extra, **options)
                boots["chain_load_file2"] = chain(
                    "lf2", "console=ttyS0", {"INITRD.IMG": write(tmp, "offered.img", offered)})
                boots["chain_load_file2_empty"] = chain(
                    "lf2_empty", "console=ttyS0", {"INITRD.IMG": write(tmp, "empty.img", b"")})
                boots["chain_files"] = chain(
                    "files", "console=ttyS0 initrd=\\a.img initrd=/b/c.img", files)
                boots["chain_missing"] = chain(
                    "missing", "initrd=\\a.img initrd=/b/none.img", files,
                    stop_on=bootlib.OVMF_AFTER_RETURN)
            else:
                print("no chainloader: the FAT-disk cases are skipped")
            results = {name: f.result() for name, f in boots.items()}
    for name, result in results.items():
        check.boot(name, result)
        print("%s: %.1f s" % (name, result.elapsed))
    check_initrd("kernel_initrd", results["kernel_initrd"], by_qemu, BY_LOAD_FILE2, 0xffffffff)
    check("kernel_initrd", MEASURED not in results["kernel_initrd"].serial, "measured without a TPM")
    if "kernel_initrd_tpm" in results:
        check_initrd("kernel_initrd_tpm", results["kernel_initrd_tpm"], by_qemu, BY_LOAD_FILE2,
                     0xffffffff)
        check_measured("kernel_initrd_tpm", results["kernel_initrd_tpm"], by_qemu)
    if CHAINLOADER:
        check_initrd("chain_load_file2", results["chain_load_file2"], offered, BY_LOAD_FILE2,
                     0xffffffff)
        check_initrd("chain_load_file2_empty", results["chain_load_file2_empty"], b"",
                     BY_LOAD_FILE2, 0xffffffff)
        check_initrd("chain_files", results["chain_files"], first + second, BY_OPTION,
                     INITRD_ADDR_MAX)
        serial = results["chain_missing"].serial.replace("\r", "")
        messages = ["EFI stub: ERROR: Failed to open file: b\\none.img\n",
                    "EFI stub: ERROR: Failed to load initrd: 0x8000000e\n",
                    "EFI stub: ERROR: efi_stub_entry() failed!\n"]
        after = bootlib.returned_after(serial, messages)
        check("chain_missing", after is not None, "messages: %r" % serial[-800:])
        check("chain_missing", after is not None and "Not Found" in serial[after:],
              "firmware did not see EFI_NOT_FOUND")
        check("chain_missing", bootlib.REPORT_BEGIN not in serial, "kernel ran")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
