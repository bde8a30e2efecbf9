#!/usr/bin/env python3
"""QEMU runners for end-to-end boots and the parser of the example payload
kernel's report (format: payload/REPORT.md). Standard library only.

Runners return a BootResult with the serial text, QEMU's exit status (None
after a timeout) and, when asked, a screendump taken through QMP once the
kernel has finished its report.

CLI: python3 tests/e2e/bootlib.py ovmf IMAGE [-append TEXT] [--json]
"""

import argparse
import contextlib
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zlib

OVMF_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"
QEMU = "qemu-system-i386"

# Serial texts of OVMF once an image has returned to it (for stop_on).
OVMF_AFTER_RETURN = ("UEFI Interactive Shell", "Shell>")

REPORT_BEGIN = "payload-report=begin"
REPORT_END = "payload-report=end"
EXIT_PASS_VALUE = 0x10
EXIT_FAIL_VALUE = 0x11
QEMU_EXIT_PASS = 2 * EXIT_PASS_VALUE + 1  # 33
QEMU_EXIT_FAIL = 2 * EXIT_FAIL_VALUE + 1  # 35

MEMMAP_SNAPSHOT_GUID = "800F683F-D08B-423A-A293-965C3C6FE2B4"
INITRD_MEDIA_GUID = "5568E427-68FC-4F3D-AC74-CA555231CC68"
ENTROPY_TABLE_GUID = "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"
MEASURED_LOG_GUID = "B7799CB0-ECA2-4943-9667-1FAE07B747FA"
TCG2_FINAL_EVENTS_GUID = "1E2ED096-30E2-4254-BD89-863BBEF82325"
SWTPM = "swtpm"
TPM_ALG_SHA256 = 0x000b
EV_NO_ACTION = 3

REGISTERS = ("eax", "ebx", "ecx", "edx", "esi", "edi", "ebp", "esp", "eflags",
             "cs", "ds", "es", "fs", "gs", "ss", "gdtr_base", "gdtr_limit",
             "cr0", "cr3", "cr4")


class ReportError(ValueError):
    pass


# ---- report parser ----------------------------------------------------------

def _u32(b, off):
    return int.from_bytes(b[off:off + 4], "little")


def _u64(b, off):
    return int.from_bytes(b[off:off + 8], "little")


def parse_memmap_snapshot(data):
    """Memory map snapshot table: 20-byte header, then descriptors."""
    if len(data) < 20:
        return None
    size, desc_size, desc_version, map_key, buf_size = (
        _u32(data, o) for o in range(0, 20, 4))
    descriptors = []
    if desc_size >= 40:
        end = min(20 + size, len(data))
        for off in range(20, end - desc_size + 1, desc_size):
            descriptors.append({
                "type": _u32(data, off),
                "phys": _u64(data, off + 8),
                "virt": _u64(data, off + 16),
                "pages": _u64(data, off + 24),
                "attr": _u64(data, off + 32),
            })
    return {"memory_map_size": size, "descriptor_size": desc_size,
            "descriptor_version": desc_version, "map_key": map_key,
            "buffer_size": buf_size, "descriptors": descriptors}


def _parse_table_contents(table):
    data = table.get("data")
    if data is None:
        return
    kind = table.get("kind")
    if kind == "memmap":
        table["memmap"] = parse_memmap_snapshot(data)
    elif kind == "initrd" and len(data) >= 8:
        table["initrd"] = {"start": _u32(data, 0), "length": _u32(data, 4)}
    elif kind == "entropy" and len(data) >= 4:
        table["entropy"] = data[4:4 + _u32(data, 0)]
    elif kind == "tpmlog" and len(data) >= 12:
        size = _u32(data, 0)
        table["tpmlog"] = {"log_size": size, "final_events_size": _u32(data, 4),
                           "log_format": data[8], "log": data[9:9 + size]}
    elif kind == "tcgfinal" and len(data) >= 16:
        table["tcgfinal"] = {"version": _u64(data, 0), "number_of_events": _u64(data, 8),
                             "events": data[16:]}


# ---- TPM event logs -----------------------------------------------------------

def log_header_digest_sizes(log):
    """(header length, {algorithm: digest size}) of the header event that
    heads a crypto-agile log."""
    count = _u32(log, 32 + 24)
    sizes = {}
    for i in range(count):
        at = 32 + 28 + 4 * i
        sizes[int.from_bytes(log[at:at + 2], "little")] = int.from_bytes(log[at + 2:at + 4], "little")
    return 32 + _u32(log, 28), sizes


def crypto_agile_events(data, sizes, count=None):
    """The crypto-agile events in data, as dicts with pcr, type, digests
    ({algorithm: bytes}), data and raw (the event's bytes)."""
    events, off = [], 0
    while off < len(data) and (count is None or len(events) < count):
        p = off + 12
        digests = {}
        for _ in range(_u32(data, off + 8)):
            alg = int.from_bytes(data[p:p + 2], "little")
            digests[alg] = data[p + 2:p + 2 + sizes[alg]]
            p += 2 + sizes[alg]
        end = p + 4 + _u32(data, p)
        if end > len(data):
            raise ReportError("event at %d runs past its table" % off)
        events.append({"pcr": _u32(data, off), "type": _u32(data, off + 4), "digests": digests,
                       "data": data[p + 4:end], "raw": data[off:end]})
        off = end
    return events


def replay_pcr(events, pcr, algorithm=TPM_ALG_SHA256):
    """The value a PCR of the SHA-256 bank reaches from zero through these
    events (EV_NO_ACTION events extend nothing)."""
    value = bytes(32)
    for e in events:
        if e["pcr"] == pcr and e["type"] != EV_NO_ACTION:
            value = hashlib.sha256(value + e["digests"][algorithm]).digest()
    return value


SETUP_PCI = 3


def parse_pci_rom_node(data):
    """The data of a type-3 setup_data node: IDs, ROM length, location, ROM."""
    if len(data) < 28:
        return None
    length = _u64(data, 4)
    return {"vendor": int.from_bytes(data[0:2], "little"),
            "devid": int.from_bytes(data[2:4], "little"),
            "rom_length": length, "segment": _u32(data, 12), "bus": _u32(data, 16),
            "device": _u32(data, 20), "function": _u32(data, 24),
            "rom": data[28:28 + length]}


def _report_lines(text):
    """The key=value lines between the last begin marker and its end."""
    lines = text.replace("\r", "").split("\n")
    starts = [i for i, l in enumerate(lines) if l.strip() == REPORT_BEGIN]
    if not starts:
        raise ReportError("no report in the serial output")
    body = []
    complete = False
    for line in lines[starts[-1] + 1:]:
        line = line.strip()
        if line == REPORT_END:
            complete = True
            break
        if "=" in line:
            body.append(line.split("=", 1))
    return body, complete


def _int(value):
    return int(value, 0)


def parse_report(text):
    """Parse the kernel's report out of serial text into a dict:
    registers, kernel (load/entry_virt/end), block (bytes), cmdline (bytes or
    None), e820 (list of (base, length, type)), setup_data (list of dicts;
    type-3 nodes with pci_rom), efi (signature, systab, table_count,
    tables_addr, tables: list of dicts with guid, addr, kind, len, data and
    the decoded contents), initrd (dict or None), fb (dict), pci (list of
    dicts: bus, device, function, vendor, devid, class, command), tpm
    (pcr9_sha256 bytes or error), fault
    (vector, error_code, eip, cr2 after an exception, else empty), checks (name -> bool), status ("pass"/"fail"), exit_value,
    complete (end marker seen) and raw (every key -> value)."""
    body, complete = _report_lines(text)
    raw = dict(body)
    r = {"raw": raw, "complete": complete, "registers": {}, "kernel": {},
         "block": None, "block_addr": None, "cmdline": None, "cmdline_addr": None,
         "e820": [], "e820_count": None, "setup_data": [], "efi": {"tables": []},
         "initrd": None, "fb": {}, "pci": [], "tpm": {}, "fault": {}, "checks": {}, "status": raw.get("status"),
         "exit_value": _int(raw["exit.value"]) if "exit.value" in raw else None,
         "errors": {k: v for k, v in raw.items() if k.endswith(".error")}}
    block = bytearray()
    setup = {}
    tables = {}
    for key, value in body:
        parts = key.split(".")
        head = parts[0]
        if head == "reg":
            r["registers"][parts[1]] = _int(value)
        elif head == "kernel":
            r["kernel"][parts[1]] = _int(value)
        elif head == "block" and parts[1] == "addr":
            r["block_addr"] = _int(value)
        elif head == "block" and parts[1].startswith("0x"):
            if _int(parts[1]) != len(block):
                raise ReportError("block lines out of order at " + parts[1])
            block += bytes.fromhex(value)
        elif key == "cmdline.addr":
            r["cmdline_addr"] = _int(value)
        elif key == "cmdline.hex":
            r["cmdline"] = bytes.fromhex(value)
        elif key == "e820.count":
            r["e820_count"] = int(value)
        elif head == "e820":
            base, length, etype = value.split()
            r["e820"].append((_int(base), _int(length), int(etype)))
        elif head == "setup_data" and len(parts) == 3:
            node = setup.setdefault(int(parts[1]), {})
            node[parts[2]] = bytes.fromhex(value) if parts[2] == "hex" else _int(value)
        elif head == "efi" and len(parts) == 2:
            if parts[1] == "signature":
                r["efi"]["signature"] = bytes.fromhex(value)
            elif parts[1] == "tables":
                r["efi"]["table_count"] = _int(value)
            elif parts[1] in ("systab", "tables_addr"):
                r["efi"][parts[1]] = _int(value)
        elif head == "efi" and parts[1] == "table":
            t = tables.setdefault(int(parts[2]), {})
            field = parts[3]
            if field == "hex":
                t["data"] = bytes.fromhex(value)
            elif field in ("addr", "len"):
                t[field] = _int(value)
            elif field == "guid":
                t["guid"] = value.upper()
            else:
                t[field] = value
        elif head == "initrd":
            r["initrd"] = r["initrd"] or {}
            r["initrd"][parts[1]] = value if parts[1] == "error" else _int(value)
        elif head == "fb":
            r["fb"][parts[1]] = value if parts[1] == "error" else _int(value)
        elif head == "tpm":
            r["tpm"][parts[1]] = value if parts[1] == "error" else bytes.fromhex(value)
        elif head == "fault":
            r["fault"][parts[1]] = _int(value)
        elif head == "pci" and len(parts) == 2 and parts[1].isdigit():
            bus, device, function, vendor, devid, cls, command = value.split()
            r["pci"].append({"bus": int(bus), "device": int(device), "function": int(function),
                             "vendor": _int(vendor), "devid": _int(devid), "class": _int(cls),
                             "command": _int(command)})
        elif head == "check":
            r["checks"][parts[1]] = value == "ok"
    r["block"] = bytes(block) if block else None
    r["setup_data"] = [setup[i] for i in sorted(setup)]
    for node in r["setup_data"]:
        if node.get("type") == SETUP_PCI and "hex" in node:
            node["pci_rom"] = parse_pci_rom_node(node["hex"])
    for i in sorted(tables):
        _parse_table_contents(tables[i])
        r["efi"]["tables"].append(tables[i])
    return r


def find_config_table(report, guid):
    for t in report["efi"]["tables"]:
        if t.get("guid") == guid.upper():
            return t
    return None


def returned_after(serial, messages):
    """Where the text after the last of `messages` starts in the serial
    text (CR removed) when all of them appear in this order, else None: what
    the firmware printed about an image that returned to it follows there."""
    serial = serial.replace("\r", "")
    at = 0
    for m in messages:
        found = serial.find(m, at)
        if found < 0:
            return None
        at = found + len(m)
    return at


def crc32(data):
    return zlib.crc32(data) & 0xffffffff


# ---- checks of an end-to-end script ----------------------------------------

class Checks:
    """Failed checks of a test script: checks(case, cond, what) records
    "case: what" when cond is false; finish() prints the time since the
    start and every failure, sums up the boot of each failed case that
    boot(case, result) kept, and gives the script's exit status."""

    def __init__(self):
        self.failures = []
        self.failed_cases = []
        self.boots = {}
        self.started = time.monotonic()

    def __call__(self, case, cond, what):
        if not cond:
            self.failures.append("%s: %s" % (case, what))
            if case not in self.failed_cases:
                self.failed_cases.append(case)

    def boot(self, case, result):
        """Keeps the boot a case checks, for the summary should it fail."""
        self.boots[case] = result
        return result

    def finish(self):
        print("all boots: %.1f s" % (time.monotonic() - self.started))
        for f in self.failures:
            print("FAIL", f)
        import boot_summary  # it builds on this module
        for case in self.failed_cases:
            if case in self.boots:
                print("\nThe boot of %s:" % case)
                print(boot_summary.describe(self.boots[case]))
        return 1 if self.failures else 0


# ---- QEMU runners -----------------------------------------------------------

class BootResult:
    def __init__(self, serial, exit_status, timed_out, screendump, elapsed, stopped=False):
        self.serial = serial              # text written to COM1
        self.exit_status = exit_status    # QEMU's exit status, None after a timeout or stop
        self.timed_out = timed_out
        self.stopped = stopped            # ended by the runner: stop_on text appeared
        self.screendump = screendump      # PPM bytes when asked for, else None
        self.elapsed = elapsed            # seconds from start to exit

    def report(self):
        return parse_report(self.serial)

    def __repr__(self):
        return "BootResult(exit_status=%r, timed_out=%r, serial=%d bytes)" % (
            self.exit_status, self.timed_out, len(self.serial))


def _qmp(path, commands, deadline):
    """Send QMP commands in order and return their answers."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    while True:
        try:
            sock.connect(path)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    sock.settimeout(max(0.1, deadline - time.monotonic()))
    stream = sock.makefile("rwb")

    def answer():
        while True:
            line = stream.readline()
            if not line:
                raise ReportError("QMP connection closed")
            msg = json.loads(line)
            if "return" in msg or "error" in msg:
                return msg

    stream.readline()  # greeting
    results = []
    for cmd in [{"execute": "qmp_capabilities"}] + commands:
        stream.write((json.dumps(cmd) + "\n").encode())
        stream.flush()
        results.append(answer())
    sock.close()
    return results[1:]


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def run_qemu(args, timeout=60, screendump=False, workdir=None, stop_on=(), no_reboot=True,
             watch=None):
    """Run qemu-system-i386 with `args` plus serial, no display, and (unless
    no_reboot=False) no reboot, so that a triple fault ends the run.

    Without screendump the isa-debug-exit device ends the run. With
    screendump=True there is no exit device: the runner waits for the
    report's end marker, takes a screendump (PPM) through QMP and quits.
    stop_on: texts that end the run as soon as one appears on the serial
    line (e.g. a firmware prompt after an image returned), with
    stopped=True instead of waiting for the timeout.
    watch: called as watch(serial_text, qmp) about ten times a second while
    QEMU runs, where qmp(commands) sends QMP commands (e.g. send-key) and
    returns their answers."""
    own_dir = workdir is None
    workdir = workdir or tempfile.mkdtemp(prefix="boot-")
    serial = os.path.join(workdir, "serial.txt")
    qmp = os.path.join(workdir, "qmp.sock")
    cmd = [QEMU, "-nodefaults", "-display", "none", "-net", "none",
           "-serial", "file:" + serial]
    if no_reboot:
        cmd.append("-no-reboot")
    if screendump or watch:
        cmd += ["-qmp", "unix:%s,server=on,wait=off" % qmp]
    if not screendump:
        cmd += ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    cmd += list(args)
    start = time.monotonic()
    deadline = start + timeout
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, cwd=workdir)
    shot = None
    timed_out = False
    stopped = False
    stop_on = [stop_on] if isinstance(stop_on, str) else list(stop_on)

    def watched():
        text = _read(serial)
        if watch:
            watch(text, lambda commands: _qmp(qmp, commands, deadline))
        return text

    try:
        while (stop_on or watch) and not screendump and proc.poll() is None:
            text = watched()
            if any(t in text for t in stop_on):
                stopped = True
                proc.kill()
                break
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if screendump:
            while time.monotonic() < deadline and proc.poll() is None:
                if REPORT_END in watched():
                    break
                time.sleep(0.1)
            if proc.poll() is None and time.monotonic() < deadline:
                ppm = os.path.join(workdir, "screen.ppm")
                _qmp(qmp, [{"execute": "screendump", "arguments": {"filename": ppm}},
                           {"execute": "quit"}], deadline)
                proc.wait(max(0.1, deadline - time.monotonic()))
                with open(ppm, "rb") as f:
                    shot = f.read()
        proc.wait(max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        timed_out = True
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            timed_out = not stopped
        elif stopped:
            proc.wait()
    output = proc.stdout.read().decode("utf-8", "replace")
    proc.stdout.close()
    text = _read(serial)
    if own_dir:
        shutil.rmtree(workdir, ignore_errors=True)
    result = BootResult(text, None if timed_out or stopped else proc.returncode, timed_out,
                        shot, time.monotonic() - start, stopped)
    result.qemu_output = output
    result.command = cmd
    return result


def _ovmf_args(workdir, memory, vars_file=None):
    """vars_file: a writable variable store the caller owns (kept from boot
    to boot); by default a fresh copy of the empty one."""
    vars_copy = vars_file or os.path.join(workdir, "vars.fd")
    if vars_file is None:
        shutil.copyfile(OVMF_VARS, vars_copy)
    return ["-machine", "q35,smm=on", "-m", memory,
            "-global", "driver=cfi.pflash01,property=secure,value=on",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OVMF_CODE,
            "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
            "-vga", "std"]


def make_esp(image, path, extra_files=None):
    """FAT image with IMAGE as \\EFI\\BOOT\\BOOTIA32.EFI (+ {name: local path};
    a name may lead through folders, "B/C.IMG", which are made as needed)."""
    subprocess.run(["truncate", "-s", "16M", path], check=True)
    subprocess.run(["mkfs.vfat", "-F", "12", path], check=True, capture_output=True)
    subprocess.run(["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"], check=True)
    subprocess.run(["mcopy", "-i", path, image, "::/EFI/BOOT/BOOTIA32.EFI"], check=True)
    made = set()
    for name, local in (extra_files or {}).items():
        parts = name.split("/")[:-1]
        for depth in range(1, len(parts) + 1):
            folder = "::/" + "/".join(parts[:depth])
            if folder not in made:
                subprocess.run(["mmd", "-i", path, folder], check=True)
                made.add(folder)
        subprocess.run(["mcopy", "-i", path, local, "::/" + name], check=True)


def boot_ovmf_esp(image, memory="512M", timeout=90, screendump=False,
                  extra_files=None, extra_args=(), workdir=None, vars_file=None,
                  **run_options):
    """Boot IMAGE under OVMF IA32 as \\EFI\\BOOT\\BOOTIA32.EFI from a FAT disk.
    The machine's files live in a temporary directory, or in WORKDIR, which
    is kept, when given."""
    own_dir = workdir is None
    workdir = workdir or tempfile.mkdtemp(prefix="boot-ovmf-")
    try:
        esp = os.path.join(workdir, "esp.img")
        make_esp(image, esp, extra_files)
        args = _ovmf_args(workdir, memory, vars_file) + [
            "-drive", "if=none,id=d0,file=%s,format=raw,readonly=on" % esp,
            "-device", "virtio-blk-pci,drive=d0,bootindex=0"] + list(extra_args)
        return run_qemu(args, timeout, screendump, workdir, **run_options)
    finally:
        if own_dir:
            shutil.rmtree(workdir, ignore_errors=True)


def boot_ovmf_kernel(image, append=None, initrd=None, memory="512M", timeout=90,
                     screendump=False, extra_args=(), workdir=None, **run_options):
    """Boot IMAGE under OVMF IA32 through QEMU's -kernel (-append, -initrd);
    WORKDIR as for boot_ovmf_esp."""
    own_dir = workdir is None
    workdir = workdir or tempfile.mkdtemp(prefix="boot-ovmfk-")
    try:
        args = _ovmf_args(workdir, memory) + ["-kernel", os.path.abspath(image)]
        if append is not None:
            args += ["-append", append]
        if initrd is not None:
            args += ["-initrd", os.path.abspath(initrd)]
        return run_qemu(args + list(extra_args), timeout, screendump, workdir, **run_options)
    finally:
        if own_dir:
            shutil.rmtree(workdir, ignore_errors=True)


@contextlib.contextmanager
def swtpm(timeout=20):
    """A TPM 2.0 emulator for one boot: starts swtpm on a unix socket in a
    fresh state directory and yields the QEMU arguments that attach it as a
    TIS device (extra_args of the runners); stops it and removes its state
    afterwards.

        with bootlib.swtpm() as tpm:
            result = bootlib.boot_ovmf_kernel(image, append=text, extra_args=tpm)
    """
    state = tempfile.mkdtemp(prefix="swtpm-")
    sock = os.path.join(state, "sock")
    proc = subprocess.Popen([SWTPM, "socket", "--tpm2", "--tpmstate", "dir=" + state,
                             "--ctrl", "type=unixio,path=" + sock],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout
        while not os.path.exists(sock):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("swtpm did not start (status %r)" % proc.poll())
            time.sleep(0.05)
        yield ["-chardev", "socket,id=chrtpm,path=" + sock,
               "-tpmdev", "emulator,id=tpm0,chardev=chrtpm", "-device", "tpm-tis,tpmdev=tpm0"]
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(state, ignore_errors=True)


def multiboot_modules(*modules):
    """QEMU -initrd text for Multiboot modules: each a path or (path, args)."""
    parts = []
    for m in modules:
        path, margs = (m, "") if isinstance(m, str) else m
        text = os.path.abspath(path) + (" " + margs if margs else "")
        parts.append(text.replace(",", ",,"))
    return ",".join(parts)


def boot_multiboot(loader, modules, append=None, memory="256M", timeout=30,
                   screendump=False, extra_args=(), **run_options):
    """SeaBIOS: start LOADER as a Multiboot kernel with the given modules
    (e.g. the boot image for the legacy-road loader)."""
    args = ["-machine", "pc", "-m", memory, "-kernel", os.path.abspath(loader),
            "-initrd", multiboot_modules(*modules)]
    if append is not None:
        args += ["-append", append]
    if screendump:
        args += ["-vga", "std"]
    return run_qemu(args + list(extra_args), timeout, screendump, **run_options)


def ppm_pixel(ppm, x, y):
    """(r, g, b) of a binary PPM (P6, maxval 255) as QEMU's screendump writes."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b"#":
            pos = ppm.index(b"\n", pos) + 1
            continue
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    width = int(fields[1])
    off = pos + 1 + 3 * (y * width + x)
    return tuple(ppm[off:off + 3])


# ---- CLI --------------------------------------------------------------------

def _print_report(result, as_json):
    try:
        rep = parse_report(result.serial)
    except ReportError:
        sys.stdout.write(result.serial)
        import boot_summary  # it builds on this module
        print(boot_summary.describe(result), file=sys.stderr)
        return 1
    if as_json:
        def enc(o):
            if isinstance(o, (bytes, bytearray)):
                return o.hex()
            raise TypeError(type(o))
        print(json.dumps({k: v for k, v in rep.items() if k != "raw"}, default=enc, indent=1))
    else:
        start = result.serial.rfind(REPORT_BEGIN)
        sys.stdout.write(result.serial[start:])
    print("boot took %.1f s, QEMU exit status %r, kernel status %s" % (
        result.elapsed, result.exit_status, rep["status"]), file=sys.stderr)
    return 0 if rep["status"] == "pass" else 1


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="road", required=True)
    o = sub.add_parser("ovmf", help="boot IMAGE under OVMF IA32 from a FAT ESP")
    o.add_argument("image")
    o.add_argument("-append", "--append", default=None,
                   help="boot through QEMU -kernel with this command line instead")
    o.add_argument("-m", "--memory", default="512M")
    o.add_argument("--timeout", type=float, default=90)
    o.add_argument("--json", action="store_true")
    args = ap.parse_args(argv)
    if args.append is None:
        result = boot_ovmf_esp(args.image, args.memory, args.timeout)
    else:
        result = boot_ovmf_kernel(args.image, args.append, memory=args.memory,
                                  timeout=args.timeout)
    return _print_report(result, args.json)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
