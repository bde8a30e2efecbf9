#!/usr/bin/env python3
"""The TPM event log on the UEFI road under OVMF IA32 with swtpm as a TPM 2.0
behind a TIS device: the measured log table holds the firmware's
crypto-agile log with the stub's load-options event, its final_events_size
agrees with the final events table, and replaying PCR 9 of the log in the
SHA-256 bank gives what the example kernel reads from the TPM itself.
Without a TPM nothing is installed and nothing is printed.

usage: tpm_log_test.py IMAGE"""
import os
import struct
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE = sys.argv[1]
TEXT = "console=ttyS0 tpm-log-test"
EV_EVENT_TAG = 6
LOAD_OPTIONS_EVENT = struct.pack("<II", 0x8F3B22ED, 26) + b"LOADED_IMAGE::LoadOptions\0"

check = bootlib.Checks()


def boot_with_tpm():
    with bootlib.swtpm() as tpm:
        return bootlib.boot_ovmf_kernel(IMAGE, append=TEXT, timeout=240, extra_args=tpm)


def check_tpm_boot(result):
    case = "with_tpm"
    check.boot(case, result)
    rep = result.report()
    check(case, rep["status"] == "pass" and rep["complete"], "kernel report did not pass")
    table = bootlib.find_config_table(rep, bootlib.MEASURED_LOG_GUID)
    final = bootlib.find_config_table(rep, bootlib.TCG2_FINAL_EVENTS_GUID)
    check(case, table is not None and final is not None, "no measured log table or final events table")
    if table is None or final is None:
        return
    t = table["tpmlog"]
    check(case, t["log_format"] == 2, "log_format %d" % t["log_format"])
    check(case, table["data"][-3:] == bytes(3), "tail not zero")
    header, sizes = bootlib.log_header_digest_sizes(t["log"])
    check(case, bootlib.TPM_ALG_SHA256 in sizes, "no SHA-256 bank: %r" % sizes)
    events = bootlib.crypto_agile_events(t["log"][header:], sizes)
    tagged = [e for e in events if e["pcr"] == 9 and e["type"] == EV_EVENT_TAG
              and e["data"] == LOAD_OPTIONS_EVENT]
    check(case, len(tagged) == 1, "load-options event: %d in %d events" % (len(tagged), len(events)))
    check(case, events and events[-1] is (tagged or [None])[0], "the load-options event is not the last")

    # The final events table holds what was logged after the first
    # GetEventLog call: its first final_events_size bytes were there when
    # the stub copied the log, so they end the copy as well.
    f = final["tcgfinal"]
    later = bootlib.crypto_agile_events(f["events"], sizes, f["number_of_events"])
    ends = [sum(len(e["raw"]) for e in later[:k]) for k in range(len(later) + 1)]
    size = t["final_events_size"]
    check(case, size in ends, "final_events_size %d is no event boundary of %r" % (size, ends))
    copied = f["events"][:size]
    check(case, t["log"].endswith(copied), "the final events at copy time do not end the log")
    after_copy = bootlib.crypto_agile_events(f["events"][size:], sizes, len(later) - ends.index(size)) \
        if size in ends else later

    pcr9 = rep["tpm"].get("pcr9_sha256")
    check(case, pcr9 is not None, "kernel read no PCR 9: %r" % rep["tpm"])
    replayed = bootlib.replay_pcr(events + after_copy, 9)
    check(case, pcr9 == replayed, "PCR 9 %s, replayed %s" % (pcr9 and pcr9.hex(), replayed.hex()))
    print("%s: %d events, %d final events (%d bytes at copy time), PCR 9 %s" % (
        case, len(events), len(later), size, replayed.hex()))


def check_boot_without_tpm(result):
    case = "without_tpm"
    check.boot(case, result)
    rep = result.report()
    check(case, rep["status"] == "pass", "kernel report did not pass")
    check(case, bootlib.find_config_table(rep, bootlib.MEASURED_LOG_GUID) is None, "table installed")
    check(case, "event log" not in result.serial, "stub printed about the event log")
    check(case, rep["tpm"] == {}, "kernel found a TPM: %r" % rep["tpm"])


def main():
    with ThreadPoolExecutor(max_workers=2) as pool:
        with_tpm = pool.submit(boot_with_tpm)
        without = pool.submit(bootlib.boot_ovmf_kernel, IMAGE, append=TEXT, timeout=240)
        for case, check_boot, future in (("with_tpm", check_tpm_boot, with_tpm),
                                         ("without_tpm", check_boot_without_tpm, without)):
            try:
                check_boot(future.result())
            except bootlib.ReportError as e:
                check(case, False, "report: %s" % e)
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
