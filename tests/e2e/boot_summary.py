"""What a boot showed, for a person: one screen summarising the example
kernel's report (format: payload/REPORT.md), or, when there is no report,
why the run could not tell more and the QEMU command to rerun it by hand.

scripts/demo prints it after its boot; the end-to-end tests print it when
a boot fails. Standard library only."""

import os
import re
import shlex
import textwrap

import bootlib

WIDTH = 100  # no line of the summary is longer
KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30

# Measured with OVMF IA32 on q35: 36M and less reset the machine before the
# firmware's first byte, 40M-44M hang silently, 48M reaches the boot manager
# but cannot load the image; 64M boots.
OVMF_MIN_MEMORY_MIB = 64

E820_NAMES = {1: "usable", 2: "reserved", 3: "ACPI data", 4: "ACPI NVS", 5: "unusable",
              7: "persistent"}
SECURE_BOOT_STATES = {0: "not determined", 1: "cannot be determined", 2: "off", 3: "on"}
UEFI_LOADER_CODE = 1
# Boot parameter block fields the summary reads.
BLOCK_EFI_SIGNATURE = slice(0x1c0, 0x1c4)
BLOCK_TYPE_OF_LOADER = 0x210
BLOCK_SECURE_BOOT = 0x1ec
VIDEO_TYPE_EFI = 0x70
EFLAGS_IF, EFLAGS_DF = 1 << 9, 1 << 10
CR0_PG = 1 << 31
CR4_PSE, CR4_PAE = 1 << 4, 1 << 5
EXIT_CHECKS_PASSED = bootlib.EXIT_PASS_VALUE
NOT_REPORTED = "not reported: the report ends before it"

ACPI_10_GUID = "EB9D2D30-2D88-11D3-9A16-0090273FC14D"
ACPI_20_GUID = "8868E871-E4F1-11D3-BC22-0080C73C8881"
SMBIOS_GUID = "EB9D2D31-2D88-11D3-9A16-0090273FC14D"
SMBIOS3_GUID = "F2FD1544-9794-4A2C-992E-E5BBCF20E394"
# Configuration tables by their published UEFI names; the stub's own four first.
TABLE_NAMES = {
    bootlib.MEMMAP_SNAPSHOT_GUID: "memory map",
    bootlib.INITRD_MEDIA_GUID: "initrd",
    bootlib.ENTROPY_TABLE_GUID: "entropy",
    bootlib.MEASURED_LOG_GUID: "TPM event log",
    ACPI_20_GUID: "ACPI 2.0",
    ACPI_10_GUID: "ACPI 1.0",
    SMBIOS3_GUID: "SMBIOS 3",
    SMBIOS_GUID: "SMBIOS 2",
    "EB9D2D2F-2D88-11D3-9A16-0090273FC14D": "MPS",
    "EB9D2D32-2D88-11D3-9A16-0090273FC14D": "SAL system table",
    "DCFA911D-26EB-469F-A220-38B7DC461220": "memory attributes",
    "EB66918A-7EEF-402A-842E-931D21C38AE9": "runtime properties",
    "880AACA3-4ADC-4A04-9079-B747340825E5": "properties",
    "B122A263-3661-4F68-9929-78F8B0D62180": "system resources (ESRT)",
    "49152E77-1ADA-4764-B7A2-7AFEFED95E8B": "debug image info",
    "D719B2CB-3D3A-4596-A3BC-DAD00E67656F": "image execution info",
    "1E2ED096-30E2-4254-BD89-863BBEF82325": "TPM final events",
    "B1B621D5-F19C-41A5-830B-D9152C69AAE0": "device tree",
}


# ---- small formatters ---------------------------------------------------------

def size_text(n):
    """Bytes in the largest unit that keeps the figure at or above 1."""
    for unit, scale in (("GiB", GIB), ("MiB", MIB), ("KiB", KIB)):
        if n >= scale:
            value = n / scale
            return ("%d %s" if value == int(value) else "%.1f %s") % (value, unit)
    return "%d bytes" % n


def addr(value):
    return "0x%08x" % value if value < 1 << 32 else "0x%x" % value


def clip(line):
    return line if len(line) <= WIDTH else line[:WIDTH - 3] + "..."


def wrap(text, indent=""):
    return textwrap.wrap(text, WIDTH, initial_indent=indent, subsequent_indent=indent + "  ")


def quoted(data, room):
    """A command line as text in double quotes, cut to room characters."""
    text = data.decode("utf-8", "replace")
    text = "".join(c if c.isprintable() else "\\x%02x" % ord(c) for c in text)
    if len(text) > room:
        text = text[:room - 3] + "..."
    return '"%s"' % text


def columns(cells, indent="    ", per_line=2, width=46):
    lines = []
    for i in range(0, len(cells), per_line):
        row = cells[i:i + per_line]
        lines.append(indent + "".join(c.ljust(width) for c in row[:-1]) + row[-1])
    return lines


def memory_mib(command):
    """The -m figure of a QEMU command line in MiB (QEMU's default unit)."""
    if not command or "-m" not in command:
        return None
    text = command[command.index("-m") + 1].upper()
    match = re.fullmatch(r"(\d+)([MG]?)B?", text)
    if not match:
        return None
    return int(match.group(1)) * (1024 if match.group(2) == "G" else 1)


def firmware_of(command):
    return "OVMF IA32" if command and bootlib.OVMF_CODE in " ".join(command) else "SeaBIOS"


# ---- the summary of a report ---------------------------------------------------

def loader_of(command):
    """How a QEMU command line started the image."""
    if not command:
        return "unknown"
    firmware = firmware_of(command)
    if firmware == "SeaBIOS":
        return "SeaBIOS, a Multiboot loader that enters the image at code32_start"
    if "-kernel" in command:
        how = "QEMU -kernel"
        if "-append" in command:
            how += " -append (the load options)"
        return firmware + " through " + how
    return firmware + " from a disk as \\EFI\\BOOT\\BOOTIA32.EFI"


def _road(rep, command):
    block = rep["block"]
    if block is None:
        return ["  road      unknown: the report holds no boot parameter block"]
    if block[BLOCK_EFI_SIGNATURE] == b"EL32":
        road = "UEFI: the firmware called the PE entry (efi_info EL32, system table %s)" % (
            addr(rep["efi"].get("systab", 0)))
    else:
        road = "boot protocol: a loader entered the image at code32_start"
    return ["  road      " + road,
            "  loader    %s; type_of_loader 0x%02x" % (loader_of(command), block[BLOCK_TYPE_OF_LOADER])]


def _image_place(rep, memmap):
    """The firmware's copy of the PE image: loader code that is not the kernel buffer."""
    if not memmap:
        return []
    load = rep["kernel"].get("load")
    places = [d for d in memmap["descriptors"]
              if d["type"] == UEFI_LOADER_CODE and d["phys"] != load]
    return ["  image     %s-%s (%s of EfiLoaderCode: the firmware's copy of the PE image)"
            % (addr(d["phys"]), addr(d["phys"] + d["pages"] * 4096 - 1), size_text(d["pages"] * 4096))
            for d in places[:2]]


def _kernel_place(rep):
    k = rep["kernel"]
    if "load" not in k:
        return []
    line = "  kernel    %s" % addr(k["load"])
    if "end" in k:
        line += "-%s (%s)" % (addr(k["end"] - 1), size_text(k["end"] - k["load"]))
    if "entry_virt" in k:
        line += ", relocated entry at virtual %s" % addr(k["entry_virt"])
    return [line]


def _entry(rep):
    r = rep["registers"]
    if not all(name in r for name in bootlib.REGISTERS):
        return ["  entry     " + NOT_REPORTED]
    eflags, cr0 = r.get("eflags", 0), r.get("cr0", 0)
    paging = "paging off"
    if cr0 & CR0_PG:
        modes = [n for bit, n in ((CR4_PAE, "PAE"), (CR4_PSE, "PSE")) if r.get("cr4", 0) & bit]
        paging = "paging on, CR3 %s %s" % (addr(r.get("cr3", 0)), " ".join(modes))
    data_segments = sorted({r.get(s, 0) for s in ("ds", "es", "fs", "gs", "ss")})
    segments = ("DS ES FS GS SS 0x%02x" % data_segments[0] if len(data_segments) == 1 else
                " ".join("%s 0x%02x" % (s.upper(), r.get(s, 0)) for s in ("ds", "es", "fs", "gs", "ss")))
    return ["  entry     EIP %s  ESI %s (block)  EFLAGS 0x%x: interrupts %s, %s"
            % (addr(rep["kernel"].get("load", 0)), addr(r.get("esi", 0)), eflags,
               "on" if eflags & EFLAGS_IF else "off", "DF set" if eflags & EFLAGS_DF else "DF clear"),
            "            CS 0x%02x  %s  GDTR %s/0x%x  CR0 0x%08x: %s"
            % (r.get("cs", 0), segments, addr(r.get("gdtr_base", 0)), r.get("gdtr_limit", 0), cr0,
               paging)]


def _command_line(rep):
    if "cmdline.addr" not in rep["raw"]:
        return ["  cmdline   " + NOT_REPORTED]
    if rep["raw"].get("cmdline.error"):
        return ["  cmdline   not readable: %s" % rep["raw"]["cmdline.error"]]
    if rep["cmdline"] is None:
        return ["  cmdline   none (cmd_line_ptr 0)"]
    where = "%d bytes at %s" % (len(rep["cmdline"]), addr(rep["cmdline_addr"] or 0))
    if not rep["cmdline"]:
        return ["  cmdline   empty (%s)" % where]
    text = quoted(rep["cmdline"], WIDTH - 14 - len(where) - 3)
    return ["  cmdline   %s (%s)" % (text, where)]


E820_SHOWN = 20


def _memory(rep):
    if rep["e820_count"] is None:
        return ["  memory    " + NOT_REPORTED]
    entries = sorted(rep["e820"])
    totals = {}
    for _, length, etype in entries:
        totals[etype] = totals.get(etype, 0) + length
    summary = ", ".join("%s %s" % (size_text(n), E820_NAMES.get(t, "type %d" % t))
                        for t, n in sorted(totals.items()))
    lines = ["  memory    %d e820 entries, by address:" % len(entries)]
    cells = ["%s-%s %8s %s" % (addr(base), addr(base + length - 1), size_text(length),
                               E820_NAMES.get(etype, "type %d" % etype))
             for base, length, etype in entries[:E820_SHOWN]]
    lines += columns(cells)
    if len(entries) > E820_SHOWN:
        lines.append("    ... %d more in the raw report" % (len(entries) - E820_SHOWN))
    if entries:
        lines.append("    in all: " + summary)
    return lines


def _table_detail(guid, table):
    data = table.get("data") or b""
    # Only the first bytes of these tables are in the report, and maybe fewer.
    if guid in (ACPI_10_GUID, ACPI_20_GUID) and data[:8] == b"RSD PTR " and len(data) >= 16:
        oem = data[9:15].decode("ascii", "replace").strip()
        return "RSDP revision %d, OEM %s" % (data[15], oem)
    if guid == SMBIOS_GUID and data[:4] == b"_SM_" and len(data) >= 8:
        return "entry point version %d.%d" % (data[6], data[7])
    if guid == SMBIOS3_GUID and data[:5] == b"_SM3_" and len(data) >= 9:
        return "entry point version %d.%d" % (data[7], data[8])
    if "memmap" in table and table["memmap"]:
        m = table["memmap"]
        return "%d descriptors of %d bytes" % (len(m["descriptors"]), m["descriptor_size"])
    if "initrd" in table:
        return "%s at %s" % (size_text(table["initrd"]["length"]), addr(table["initrd"]["start"]))
    if "entropy" in table:
        return "%d bytes of seed" % len(table["entropy"])
    if "tpmlog" in table:
        return "%d bytes of log, format %d" % (table["tpmlog"]["log_size"], table["tpmlog"]["log_format"])
    return ""


GUIDS_SHOWN = 6


def _tables(rep):
    efi = rep["efi"]
    if "efi.signature" not in rep["raw"]:
        return ["  tables    " + NOT_REPORTED]
    if "table_count" not in efi:
        return ["  tables    none: no UEFI system table in efi_info"]
    lines = ["  tables    %d configuration tables" % efi["table_count"]]
    others = []
    for t in efi["tables"]:
        guid = t.get("guid", "")
        name = TABLE_NAMES.get(guid)
        if name is None:
            others.append(guid.lower())
            continue
        detail = _table_detail(guid, t)
        lines.append("    %-20s %s%s" % (name, addr(t.get("addr", 0)), "  " + detail if detail else ""))
    shown = others[:GUIDS_SHOWN]
    for i in range(0, len(shown), 2):
        lines.append("    %-20s %s" % ("by GUID" if i == 0 else "", "  ".join(shown[i:i + 2])))
    if len(others) > len(shown):
        lines.append("    %-20s ... %d more in the raw report" % ("", len(others) - len(shown)))
    return lines


def _handed_over(rep):
    block = rep["block"]
    sb = block[BLOCK_SECURE_BOOT] if block else None
    lines = ["  secure    " + (NOT_REPORTED if sb is None else "Secure Boot state %d: %s" % (
        sb, SECURE_BOOT_STATES.get(sb, "undefined")))]
    if "fb.video_type" not in rep["raw"]:  # the initrd keys come before it
        return lines + ["  initrd    " + NOT_REPORTED, "  screen    " + NOT_REPORTED]
    initrd = rep["initrd"]
    if not initrd:
        lines.append("  initrd    none (ramdisk_size 0)")
    elif "error" in initrd:
        lines.append("  initrd    %s at %s, not readable: %s" % (
            size_text(initrd.get("size", 0)), addr(initrd.get("addr", 0)), initrd["error"]))
    else:
        lines.append("  initrd    %s at %s, CRC-32 0x%08x" % (
            size_text(initrd.get("size", 0)), addr(initrd.get("addr", 0)), initrd.get("crc32", 0)))
    fb = rep["fb"]
    if fb.get("video_type") != VIDEO_TYPE_EFI:
        lines.append("  screen    no framebuffer (video_type 0x%02x)" % fb.get("video_type", 0))
    else:
        drawn = "test picture drawn" if fb.get("drawn") else "not drawn: %s" % fb.get("error", "?")
        lines.append("  screen    framebuffer %dx%dx%d at %s, %d bytes a line; %s" % (
            fb.get("width", 0), fb.get("height", 0), fb.get("depth", 0), addr(fb.get("base", 0)),
            fb.get("line_length", 0), drawn))
    return lines


def _checks(rep):
    if not rep["checks"]:
        return []
    return ["  checks    " + ", ".join("%s %s" % (n, "ok" if ok else "FAILED")
                                      for n, ok in rep["checks"].items())]


def failure(rep):
    """What went wrong in a report, or None when the kernel passed."""
    if rep["fault"]:
        f = rep["fault"]
        return "processor exception %d at EIP %s (error code 0x%x, CR2 %s)" % (
            f.get("vector", -1), addr(f.get("eip", 0)), f.get("error_code", 0), addr(f.get("cr2", 0)))
    if not rep["complete"]:
        last = list(rep["raw"])[-1] if rep["raw"] else "the begin marker"
        return "the report stops after %s: the kernel hung or crashed while writing it" % last
    failed = [n for n, ok in rep["checks"].items() if not ok]
    if failed or rep["status"] != "pass":
        return "self checks failed: %s" % (", ".join(failed) or "status " + str(rep["status"]))
    if rep["exit_value"] != EXIT_CHECKS_PASSED:
        return "the kernel wrote exit value %r" % rep["exit_value"]
    return None


def verdict(rep, result=None):
    took = " (%.1f s)" % result.elapsed if result is not None else ""
    wrong = failure(rep)
    if wrong:
        return "FAIL: %s%s" % (wrong, took)
    return "PASS: the kernel ran relocated at %s and passed all %d self checks%s" % (
        addr(rep["kernel"].get("load", 0)), len(rep["checks"]), took)


def summary_lines(rep, result=None, title=None, report_path=None):
    memmap_table = bootlib.find_config_table(rep, bootlib.MEMMAP_SNAPSHOT_GUID)
    lines = [title or "Boot summary"]
    lines += _road(rep, getattr(result, "command", None))
    lines += _image_place(rep, memmap_table.get("memmap") if memmap_table else None)
    lines += _kernel_place(rep)
    lines += _entry(rep)
    lines += _command_line(rep)
    lines += _memory(rep)
    lines += _tables(rep)
    lines += _handed_over(rep)
    lines += _checks(rep)
    if report_path:
        lines.append("  raw       the full report: %s" % report_path)
    lines.append(verdict(rep, result))
    return [clip(l) for l in lines]


# ---- a boot without a report ------------------------------------------------------

ANSI_ESCAPE = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")
SERIAL_TAIL_LINES = 6
# Lines by which the firmware says that it did not start the image.
FIRMWARE_REFUSALS = ("failed to load", "Access Denied", "Load Error", "No bootable option")


def serial_lines(text):
    lines = (ANSI_ESCAPE.sub("", l).strip() for l in text.replace("\r", "").split("\n"))
    return [l for l in lines if l]


def _memory_hint(command):
    mib = memory_mib(command)
    if firmware_of(command) != "OVMF IA32" or mib is None or mib >= OVMF_MIN_MEMORY_MIB:
        return []
    return ["OVMF IA32 needs at least %d MiB here and this machine has %d MiB: "
            "too little memory for the firmware. Try -m 512M." % (OVMF_MIN_MEMORY_MIB, mib)]


def _why_silent(result):
    """Why the serial line stayed empty, from how QEMU ended."""
    if result.timed_out:
        return ["Nothing arrived on the serial line in %.0f s: the machine hung before the "
                "firmware's first output." % result.elapsed]
    if result.exit_status == 0:
        return ["After %.1f s the machine reset before the firmware wrote anything (QEMU, "
                "started with -no-reboot, ends at the first reset with status 0)." % result.elapsed]
    return ["QEMU ended with status %r after %.1f s and nothing on the serial line." % (
        result.exit_status, result.elapsed)]


def _why_no_report(lines, result):
    """What the firmware or the stub said instead of a report."""
    stub = [l for l in lines if "EFI stub: " in l]
    if stub:
        return ["The image's UEFI stub stopped before the hand-over; it said:"] + [
            "  " + l for l in stub[-SERIAL_TAIL_LINES:]]
    refusals = [l for l in lines if any(r in l for r in FIRMWARE_REFUSALS)]
    if refusals:
        return ["The firmware did not start the image; it said:"] + ["  " + l for l in refusals[:3]]
    if result.timed_out:
        end = ("QEMU was stopped after %.0f s: the image or the kernel hung (a kernel that writes "
               "no report and never writes port 0xf4 runs until then too)" % result.elapsed)
    elif result.exit_status == 0:
        end = "QEMU ended with status 0: the machine reset (a triple fault, say)"
    elif result.exit_status in (bootlib.QEMU_EXIT_PASS, bootlib.QEMU_EXIT_FAIL):
        end = "QEMU ended with status %d: the kernel wrote 0x%x to port 0xf4" % (
            result.exit_status, (result.exit_status - 1) // 2)
    else:
        end = "QEMU ended with status %r" % result.exit_status
    return ["The serial line holds %d line%s but no kernel report. %s." % (
        len(lines), "" if len(lines) == 1 else "s", end)]


def _workdir(command):
    """The folder of the serial log, where the runner keeps the machine's files."""
    for word in command:
        if word.startswith("file:") and word.endswith("/serial.txt"):
            return word[len("file:"):-len("/serial.txt")]
    return None


def rerun_command(command):
    """The QEMU command as shell lines of at most WIDTH characters, each
    option on the line of its value, run in the folder of the machine's files
    so that their names stay short."""
    workdir = _workdir(command)
    if workdir:
        command = [w.replace(workdir + "/", "") for w in command]
    units, i = [], 0
    while i < len(command):
        take = 2 if command[i].startswith("-") and i + 1 < len(command) \
            and not command[i + 1].startswith("-") else 1
        units.append(" ".join(shlex.quote(w) for w in command[i:i + take]))
        i += take
    lines, line = [], ""
    for unit in units:
        if line and len(line) + 1 + len(unit) > WIDTH - 6:
            lines.append(line + " \\")
            line = " "
        line = (line + " " + unit) if line else unit
    lines.append(line)
    if workdir:
        lines.insert(0, "cd %s && \\" % shlex.quote(workdir))
    return lines


def explanation_lines(result, saved=None):
    """Why a boot gave no report: what QEMU, the firmware or the stub showed."""
    command = getattr(result, "command", None)
    lines = serial_lines(result.serial)
    qemu_said = serial_lines(getattr(result, "qemu_output", ""))
    qemu_failed = bool(qemu_said) and result.exit_status not in (0, None)
    out = wrap("No kernel report: %s (%s)." % (
        "QEMU did not run the machine" if qemu_failed else
        "the boot ended without the example kernel's report", loader_of(command)))
    if qemu_failed:
        out += ["QEMU said:"] + ["  " + l for l in qemu_said[:SERIAL_TAIL_LINES]]
    elif not lines:
        out += [w for t in _why_silent(result) for w in wrap(t)]
    else:
        why = _why_no_report(lines, result)
        out += wrap(why[0]) + why[1:]
        if len(why) == 1:
            out += ["Last lines on the serial line:"] + ["  " + l for l in lines[-SERIAL_TAIL_LINES:]]
    out += [w for t in _memory_hint(command) for w in wrap(t)]
    if saved:
        out.append("Serial log: %s" % saved)
    if command:
        out.append("To rerun it by hand (the serial output goes to the file after -serial):")
        if _workdir(command) and not os.path.isdir(_workdir(command)):
            out += wrap("(its disk and firmware variables were in a temporary folder that is gone; "
                        "scripts/demo keeps them in build/demo/)")
    out = [clip(l) for l in out]
    if command:  # not cut: it must run as it stands
        out += rerun_command(command)
    return out


def describe(result, title=None, report_path=None, saved=None):
    """The summary of a boot's report, or why there is none, as one text."""
    try:
        rep = bootlib.parse_report(result.serial)
    except bootlib.ReportError:
        return "\n".join(explanation_lines(result, saved))
    return "\n".join(summary_lines(rep, result, title, report_path))
