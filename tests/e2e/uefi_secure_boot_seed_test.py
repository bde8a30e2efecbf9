#!/usr/bin/env python3
"""The Secure Boot state, the random seed and the silent text protection
under OVMF IA32, booted in parallel:
- the empty variable store: secure_boot 2, no Secure Boot message, and
  without an RNG or a "RandomSeed" variable no entropy table and no
  warning; this firmware has no memory attribute protocol, so the text
  protection says nothing either;
- the store with enrolled test keys: the signed image gets secure_boot 3
  and "UEFI Secure Boot is enabled.", the unsigned one is refused; signing
  leaves the setup header as it was;
- with virtio-rng the entropy table, in ACPI reclaim memory, holds 32 RNG
  bytes; with a "RandomSeed" variable set by the chainloader as well it
  also holds the variable's bytes, and a second boot from the same store
  finds the variable gone.

usage: uefi_secure_boot_seed_test.py IMAGE CHAINLOADER IMGINFO"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE, CHAINLOADER, IMGINFO = sys.argv[1:4]
KEYED_VARS = "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd"
TEST_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
TEST_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
SECURE_BOOT_OFFSET = 0x1ec
EFI_ACPI_RECLAIM_MEMORY = 9
ENABLED = "EFI stub: UEFI Secure Boot is enabled."
SEED = bytes(range(0x40, 0x70))  # 48 bytes, none zero
TIMEOUT = 240

check = bootlib.Checks()


def sign(tmp):
    key = os.path.join(tmp, "key.pem")
    signed = os.path.join(tmp, "signed.efi")
    subprocess.run(["openssl", "rsa", "-in", TEST_KEY, "-passin", "pass:snakeoil", "-out", key],
                   check=True, capture_output=True)
    subprocess.run(["sbsign", "--key", key, "--cert", TEST_CERT, "--output", signed, IMAGE],
                   check=True, capture_output=True)
    return signed


def imginfo(path):
    out = subprocess.run([IMGINFO, "--json", path], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def check_signing_keeps_the_header(signed):
    before, after = imginfo(IMAGE), imginfo(signed)
    check("signed", after["setup_header"] == before["setup_header"], "setup header changed by signing")
    check("signed", after["setup_header"]["header"] == 0x53726448, "no HdrS magic after signing")
    for part in ("pe", "payload", "build_constants"):
        check("signed", after[part] == before[part], "%s changed by signing" % part)
    check("signed", after["checksum"]["signed"] and after["checksum"]["valid"],
          "imginfo does not take the signed image's checksum as valid: %r" % after["checksum"])


def store(tmp, name, template=bootlib.OVMF_VARS):
    path = os.path.join(tmp, name + ".fd")
    shutil.copyfile(template, path)
    return path


def report(case, result):
    try:
        return bootlib.parse_report(result.serial)
    except bootlib.ReportError as e:
        check(case, False, "report: %s (QEMU exit %r)" % (e, result.exit_status))
        return None


def entropy(rep):
    table = bootlib.find_config_table(rep, bootlib.ENTROPY_TABLE_GUID) if rep else None
    return table["data"] if table and "data" in table else None


def memory_type_at(rep, address):
    table = bootlib.find_config_table(rep, bootlib.MEMMAP_SNAPSHOT_GUID)
    for d in (table or {}).get("memmap", {}).get("descriptors", []):
        if d["phys"] <= address < d["phys"] + d["pages"] * 4096:
            return d["type"]
    return None


def check_entropy(case, rep, expected_length, tail=b""):
    data = entropy(rep)
    check(case, data is not None, "no entropy table")
    if data is None:
        return
    address = bootlib.find_config_table(rep, bootlib.ENTROPY_TABLE_GUID)["addr"]
    kind = memory_type_at(rep, address)
    check(case, kind == EFI_ACPI_RECLAIM_MEMORY, "entropy table in memory of type %r" % kind)
    length = int.from_bytes(data[:4], "little")
    check(case, length == expected_length, "entropy length %d, not %d" % (length, expected_length))
    rng = data[4:4 + 32]
    check(case, len(rng) == 32 and any(rng), "RNG part all zero or short: %s" % rng.hex())
    check(case, data[4 + 32:4 + length] == tail, "entropy after the RNG part: %s" % data[36:].hex())


def seed_boots(tmp):
    """Two boots from one store: the chainloader sets the variable before
    the image runs, then reports on the next boot whether it survived."""
    vars_file = store(tmp, "seed")
    seed_file = os.path.join(tmp, "seed.bin")
    with open(seed_file, "wb") as f:
        f.write(SEED)
    first = bootlib.boot_ovmf_esp(CHAINLOADER, timeout=TIMEOUT, vars_file=vars_file,
                                  extra_files={"IMAGE.EFI": IMAGE, "SEED.BIN": seed_file},
                                  extra_args=["-device", "virtio-rng-pci"])
    second = bootlib.boot_ovmf_esp(CHAINLOADER, timeout=TIMEOUT, vars_file=vars_file,
                                   extra_files={"IMAGE.EFI": IMAGE})
    return first, second


def main():
    with tempfile.TemporaryDirectory() as tmp:
        signed = sign(tmp)
        check_signing_keeps_the_header(signed)
        with ThreadPoolExecutor(max_workers=4) as pool:
            plain = pool.submit(bootlib.boot_ovmf_esp, IMAGE, timeout=TIMEOUT)
            keyed = pool.submit(bootlib.boot_ovmf_esp, signed, timeout=TIMEOUT,
                                vars_file=store(tmp, "keyed", KEYED_VARS))
            refused = pool.submit(bootlib.boot_ovmf_esp, IMAGE, timeout=TIMEOUT,
                                  vars_file=store(tmp, "refused", KEYED_VARS),
                                  stop_on=("Access Denied",) + bootlib.OVMF_AFTER_RETURN)
            rng = pool.submit(bootlib.boot_ovmf_esp, IMAGE, timeout=TIMEOUT,
                              extra_args=["-device", "virtio-rng-pci"])
            seeded = pool.submit(seed_boots, tmp)

            result = check.boot("off", plain.result())
            rep = report("off", result)
            if rep:
                check("off", rep["block"][SECURE_BOOT_OFFSET] == 2,
                      "secure_boot %d" % rep["block"][SECURE_BOOT_OFFSET])
                check("off", entropy(rep) is None, "an entropy table without any source")
            check("off", "Secure Boot" not in result.serial, "a Secure Boot message")
            check("off", "EFI stub: " not in result.serial, "stub messages: %r" % result.serial[-400:])

            result = check.boot("on", keyed.result())
            rep = report("on", result)
            if rep:
                check("on", rep["block"][SECURE_BOOT_OFFSET] == 3,
                      "secure_boot %d" % rep["block"][SECURE_BOOT_OFFSET])
            check("on", ENABLED in result.serial, "no Secure Boot message")

            result = check.boot("unsigned", refused.result())
            check("unsigned", bootlib.REPORT_BEGIN not in result.serial, "the unsigned image ran")
            check("unsigned", "Access Denied" in result.serial, "firmware did not refuse it")

            rep = report("rng", check.boot("rng", rng.result()))
            check_entropy("rng", rep, 32)
            check("rng", "WARNING" not in rng.result().serial, "warnings with an RNG")

            first, second = seeded.result()
            check.boot("seed", first)
            check.boot("seed_gone", second)
            check("seed", "chainload: RandomSeed absent" in first.serial, "variable before it was set")
            check_entropy("seed", report("seed", first), 32 + len(SEED), SEED)
            check("seed_gone", "chainload: RandomSeed absent" in second.serial,
                  "variable still there after the boot that consumed it")
            rep = report("seed_gone", second)
            check("seed_gone", entropy(rep) is None, "entropy table with neither source")
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
