#!/usr/bin/env python3
"""End-to-end boots of the legacy road: QEMU (SeaBIOS) starts our Multiboot
loader, which enters the boot image at code32_start. A breakpoint at the
payload kernel's entry (through QEMU's gdb stub) stops the machine at the
hand-over, where the registers, the descriptor table and the boot parameter
block are read back; VGA text memory is read for fatal messages.

usage: legacy_boot.py CASE LOADER IMAGE KERNEL_ELF [report]

With "report" the kernel is the example kernel: after the hand-over checks
it runs on, and its report (relocation self checks, registers and block as
received) is checked too.
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

BLOCK = 0x20000           # where the loader puts the boot parameter block
LINK_PHYS_BASE = 0x1000000
QEMU_TIMEOUT = 150
FATAL_WAIT = 90           # seconds a machine is given to show its fatal message

# Boot parameter block offsets the checks read.
ACPI_RSDP = 0x070
LOADFLAGS = 0x211
XLOADFLAGS = 0x236
KERNEL_ALIGNMENT = 0x230
PE_SIZE_OF_IMAGE = 24 + 56  # from the PE signature: COFF header, then the optional header's field
PAGE = 0x1000
INIT_SIZE = 0x260
SYSSIZE = 0x1f4
SENTINEL = 0x1ef
KASLR_FLAG = 0x02
XLF_MEM_ENCRYPTION = 0x80
EFLAGS_IF, EFLAGS_DF = 0x200, 0x400

# Ranges kept when the block is scrubbed (offset, length).
PRESERVED = [(0x000, 64), (0x040, 20), (0x058, 8), (0x060, 16), (0x080, 16), (0x090, 16),
             (0x0a0, 16), (0x0b0, 16), (0x1c0, 32), (0x1e0, 4), (0x1e4, 4), (0x1e8, 1),
             (0x1e9, 1), (0x1ea, 1), (0x290, 64), (0x1ec, 1), (0x1f1, 123), (0x2d0, 2560),
             (0xd00, 492), (0x13c, 4)]
LOADER_JUNK_REGISTER = 0xdeadbeef  # what the loader puts in registers the image must not use
LOADER_JUNK = 0xa5        # what the loader leaves in bytes it does not fill when the sentinel is set


def connect(path, timeout=30):
    """Connects to a socket QEMU creates once it is up (slow on a loaded machine)."""
    deadline = time.monotonic() + timeout
    while True:
        sock = socket.socket(socket.AF_UNIX)
        try:
            sock.connect(path)
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Gdb:
    """The few remote-protocol packets needed: breakpoint, continue, registers, memory."""

    def __init__(self, path):
        self.sock = connect(path)
        self.buf = b""

    def _recv_packet(self, timeout=None):
        self.sock.settimeout(timeout)
        while True:
            start = self.buf.find(b"$")
            end = self.buf.find(b"#", start)
            if start >= 0 and end >= 0 and len(self.buf) >= end + 3:
                body = self.buf[start + 1:end]
                self.buf = self.buf[end + 3:]
                self.sock.sendall(b"+")
                return body.decode()
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("gdb stub closed")
            self.buf += data

    def command(self, text, timeout=60):
        self.send(text)
        return self._recv_packet(timeout)

    def send(self, text):
        checksum = sum(text.encode()) & 0xff
        self.sock.sendall(b"$%s#%02x" % (text.encode(), checksum))

    def wait_stop(self, timeout):
        return self._recv_packet(timeout)

    def registers(self):
        raw = bytes.fromhex(self.command("g"))
        names = ["eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags",
                 "cs", "ss", "ds", "es", "fs", "gs"]
        return dict(zip(names, struct.unpack_from("<16I", raw)))

    def memory(self, address, length):
        out = b""
        while len(out) < length:
            n = min(0x400, length - len(out))
            out += bytes.fromhex(self.command("m%x,%x" % (address + len(out), n)))
        return out


class Qmp:
    def __init__(self, path):
        self.sock = connect(path)
        self.file = self.sock.makefile("rw")
        self._read()
        self.execute("qmp_capabilities")

    def _read(self):
        while True:
            msg = json.loads(self.file.readline())
            if "event" not in msg:
                return msg

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        return self._read().get("return")

    def hmp(self, line):
        return self.execute("human-monitor-command", **{"command-line": line})


def kernel_entry_offset(kernel_elf):
    with open(kernel_elf, "rb") as f:
        header = f.read(52)
    assert header[:4] == b"\x7fELF", "kernel is not ELF"
    return struct.unpack_from("<I", header, 24)[0] - LINK_PHYS_BASE


def image_header(image):
    with open(image, "rb") as f:
        data = f.read(0x270)
    setup_sects = data[0x1f1] or 4
    fields = {name: struct.unpack_from("<I", data, off)[0] for name, off in
              [("syssize", 0x1f4), ("kernel_alignment", 0x230), ("init_size", 0x260),
               ("payload_offset", 0x248)]}
    fields["pm_offset"] = (setup_sects + 1) * 512
    # The PE view maps the protected-mode image's memory: all but the
    # header page and the .reloc page is its footprint.
    pe, = struct.unpack_from("<I", data, 0x3c)
    with open(image, "rb") as f:
        f.seek(pe + PE_SIZE_OF_IMAGE)
        size_of_image, = struct.unpack("<I", f.read(4))
    fields["footprint"] = size_of_image - 2 * PAGE
    return fields


class Machine:
    count = 0

    def __init__(self, loader, image, args, workdir):
        Machine.count += 1
        self.dir = os.path.join(workdir, str(Machine.count))
        os.mkdir(self.dir)
        self.serial = os.path.join(self.dir, "serial.txt")
        gdb_path = os.path.join(self.dir, "gdb.sock")
        qmp_path = os.path.join(self.dir, "qmp.sock")
        cmd = ["timeout", str(QEMU_TIMEOUT), "qemu-system-i386", "-machine", "pc", "-m", "256M",
               "-nodefaults", "-display", "none", "-vga", "std", "-net", "none",
               "-serial", "file:" + self.serial, "-S",
               "-chardev", "socket,id=gdb0,path=%s,server=on,wait=off" % gdb_path, "-gdb", "chardev:gdb0",
               "-qmp", "unix:%s,server=on,wait=off" % qmp_path,
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-kernel", loader, "-initrd", image, "-append", args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(0.2)
        self.gdb = Gdb(gdb_path)
        self.qmp = Qmp(qmp_path)

    def run_to(self, address, timeout):
        """Continues until address is executed; None when it is not reached in time."""
        assert self.gdb.command("Z1,%x,1" % address) == "OK"
        self.gdb.send("c")
        try:
            return self.gdb.wait_stop(timeout)
        except socket.timeout:
            return None

    def loader_report(self):
        fields = {}
        with open(self.serial, errors="replace") as f:
            for line in f:
                if line.startswith("loader: ") and "=" in line:
                    key, value = line[8:].strip().split("=", 1)
                    fields[key] = int(value, 16)
        return fields

    def vga_text(self):
        """The 80x25 text screen as rows of characters (state while running is fine)."""
        path = os.path.join(self.dir, "vga.bin")
        self.qmp.execute("pmemsave", val=0xb8000, size=4000, filename=path)
        with open(path, "rb") as f:
            cells = f.read()
        return [bytes(cells[r * 160:(r + 1) * 160:2]).decode("latin-1") for r in range(25)]

    def gdtr(self):
        for line in self.qmp.hmp("info registers").splitlines():
            if line.startswith("GDT="):
                base, limit = line[4:].split()
                return int(base, 16), int(limit, 16)
        raise AssertionError("no GDT in info registers")

    def halted(self):
        return "HLT=1" in self.qmp.hmp("info registers")

    def finish(self, timeout=90):
        """Lets the machine run to its end; returns (exit status, serial text)."""
        self.gdb.sock.close()
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            status = None
        with open(self.serial, errors="replace") as f:
            return status, f.read()

    def close(self):
        self.proc.terminate()  # timeout passes it on to QEMU; a kill would orphan QEMU
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def handover(m, hdr, entry_offset, expected_output):
    """Stops at the kernel entry and checks the hand-over; returns (regs, block)."""
    stop = m.run_to(expected_output + entry_offset, 90)
    if stop and m.gdb.registers()["ebx"] == LOADER_JUNK_REGISTER:
        # The image itself was loaded where the kernel will run: this is its
        # own entry. Step past it; the breakpoint stays for the kernel.
        m.gdb.command("s")
        m.gdb.send("c")
        stop = m.gdb.wait_stop(90)
    check(stop is not None and stop.startswith("T05"), "payload kernel entered at 0x%x" % (expected_output + entry_offset))
    if stop is None:
        return None, None, {}
    regs = m.gdb.registers()
    block = m.gdb.memory(BLOCK, 4096)
    report = m.loader_report()
    check(regs["eip"] == regs["eax"] == expected_output + entry_offset, "EIP = EAX = entry address")
    check(regs["ebx"] == 0, "EBX 0 (is 0x%x)" % regs["ebx"])
    check(regs["esi"] == BLOCK, "ESI unchanged")
    check(regs["ebp"] == expected_output, "EBP = output address 0x%x (is 0x%x)" % (expected_output, regs["ebp"]))
    check(all(regs[s] == 0x18 for s in ("ds", "es", "fs", "gs", "ss")), "data segments 0x18")
    check(regs["cs"] == 0x10, "CS the loader's 0x10")
    check(not regs["eflags"] & (EFLAGS_IF | EFLAGS_DF), "IF and DF clear (EFLAGS 0x%x)" % regs["eflags"])
    base, limit = m.gdtr()
    init_size = struct.unpack_from("<I", block, INIT_SIZE)[0]
    check(limit == 0x1f, "GDTR limit 0x1f")
    gdt = bytearray(m.gdb.memory(base, 32))
    gdt[0x1d] |= 1  # the processor marks the data descriptor accessed
    gdt = bytes(gdt)
    check(expected_output <= base < expected_output + init_size and
          gdt == b"\x1f\x00" + struct.pack("<I", base) + b"\x00" * 10 +
          bytes.fromhex("ffff0000009acf00ffff00000093cf00"),
          "GDTR names the core GDT in the moved image (0x%x)" % base)
    check(block[LOADFLAGS] & KASLR_FLAG == 0, "KASLR_FLAG cleared")
    return regs, block, report


def fatal_screen(m, kernel_entry, message):
    """The framed message appears on the text screen, the processor halts
    and the kernel's entry is never reached."""
    framed = "\n\n" + message + "\n\n -- System halted"
    assert m.gdb.command("Z1,%x,1" % kernel_entry) == "OK"
    m.gdb.send("c")
    deadline = time.monotonic() + FATAL_WAIT
    entered = shown = False
    text = ""
    while time.monotonic() < deadline and not (entered or shown):
        try:
            m.gdb.wait_stop(0.5)
            entered = True
        except socket.timeout:
            text = "\n".join(row.rstrip() for row in m.vga_text())
            shown = framed in "\n" + text
    print(text)
    check(shown, "framed message on the VGA text screen: %r" % message)
    halted = False
    for _ in range(20):
        halted = m.halted()
        if halted:
            break
        time.sleep(0.25)
    check(halted, "processor halted")
    if not entered:
        try:
            m.gdb.wait_stop(1)
            entered = True
        except socket.timeout:
            pass
    check(not entered, "payload kernel never entered")


def patched_copy(image, workdir, offset, data):
    path = os.path.join(workdir, "patched.img")
    shutil.copyfile(image, path)
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)
    return path


def corrupt_copy(image, workdir, properties):
    hdr = image_header(image)
    return patched_copy(image, workdir, hdr["pm_offset"] + hdr["payload_offset"], bytes([properties]))


KERNEL_PASSED = 33  # QEMU exit status of the example kernel when its self checks pass
LOADER_FAILED = 0xff  # QEMU exit status when the loader gives up (its fail())


def kernel_report(m, address, output):
    """Runs the example kernel to its end and checks what it reports."""
    assert m.gdb.command("z1,%x,1" % address) == "OK"
    m.gdb.send("c")
    status, text = m.finish()
    report = bootlib.parse_report(text)
    check(status == KERNEL_PASSED and report["complete"] and report["checks"] and all(report["checks"].values()),
          "kernel ran relocated and its self checks passed (status %s, checks %s)" % (status, report["checks"]))
    check(report["kernel"].get("load") == output, "kernel reports its load address 0x%x" % output)
    regs = report["registers"]
    check(regs.get("ebx") == 0 and regs.get("esi") == BLOCK and regs.get("ebp") == output,
          "kernel saw EBX 0, ESI = block, EBP = output")
    check(regs.get("gdtr_limit") == 0x1f, "kernel saw GDTR limit 0x1f")
    return report


def run_case(case, loader, image, kernel, workdir, with_report):
    hdr = image_header(image)
    entry = kernel_entry_offset(kernel)
    align = hdr["kernel_alignment"]

    def boot(args, img=image):
        return Machine(loader, img, args, workdir)

    def normal(args, output):
        m = boot(args)
        try:
            result = handover(m, hdr, entry, output)
            if with_report and result[1]:
                report = kernel_report(m, output + entry, output)
                check(report["block"] == result[1], "kernel received the block as it stood at the hand-over")
            return result
        finally:
            m.close()

    if case == "normal":
        regs, block, report = normal("-- console=ttyS0", LINK_PHYS_BASE)
        if block:
            rsdp = struct.unpack_from("<Q", block, ACPI_RSDP)[0]
            check(report.get("bios_rsdp", 0) != 0 and rsdp == report["bios_rsdp"],
                  "acpi_rsdp_addr 0x%x = RSDP found in 0xE0000-0xFFFFF 0x%x" % (rsdp, report.get("bios_rsdp", 0)))
            check(block[XLOADFLAGS] & XLF_MEM_ENCRYPTION == 0, "no encryption request without the option")
    elif case == "load_aligned":
        load = 2 * max(align, 0x1000000)
        normal("load=0x%x --" % load, load)
    elif case == "load_unaligned":
        load = 0x2000000 + align + 0x3000
        normal("load=0x%x --" % load, 0x2000000 + 2 * align)
    elif case == "load_above_moved_start":
        # Alignment 0 puts the output at 16 MiB whatever the load address, so
        # the moved image can start below the loaded one and overlap it: the
        # move must not destroy words it has still to read, nor the code
        # doing the move. A distance of a page, one shorter than the entry
        # code, and ones shorter than a word (a loader's odd address).
        moved_start = LINK_PHYS_BASE + hdr["init_size"] - hdr["footprint"]
        for distance in (PAGE, 0x40, 3, 2, 1):
            print("# loaded 0x%x above the moved start" % distance)
            normal("load=0x%x align=0 --" % (moved_start + distance), LINK_PHYS_BASE)
    elif case == "mem_encrypt":
        for words, expected in [("mem_encrypt=on", True), ("mem_encrypt=on mem_encrypt=off", False),
                                ("mem_encrypt=off mem_encrypt=on", True), ("mem_encrypt=off", False)]:
            print("# " + words)
            _, block, _ = normal("-- " + words, LINK_PHYS_BASE)
            if block:
                check(bool(block[XLOADFLAGS] & XLF_MEM_ENCRYPTION) == expected,
                      "xloadflags bit 7 %s for '%s'" % ("set" if expected else "clear", words))
    elif case == "rsdp":
        _, block, _ = normal("rsdp=0x12345670 --", LINK_PHYS_BASE)
        if block:
            check(struct.unpack_from("<Q", block, ACPI_RSDP)[0] == 0x12345670, "loader's acpi_rsdp_addr kept")
        _, block, _ = normal("efi32=0x7654320 --", LINK_PHYS_BASE)
        if block:
            check(struct.unpack_from("<Q", block, ACPI_RSDP)[0] == 0x7654320, "ACPI 2.0 entry of the UEFI configuration table")
        _, block, report = normal("efi_hi --", LINK_PHYS_BASE)
        if block:
            check(struct.unpack_from("<Q", block, ACPI_RSDP)[0] == report.get("bios_rsdp"),
                  "UEFI tables above 4 GiB ignored: RSDP from the BIOS area")
    elif case == "scrub":
        _, block, report = normal("sentinel rsdp=0x12345670 --", LINK_PHYS_BASE)
        if block:
            keep = bytearray(4096)
            for off, length in PRESERVED:
                keep[off:off + length] = b"\x01" * length
            junk_kept = all(block[i] == LOADER_JUNK for off, length in [(0x040, 20), (0x058, 8), (0x0a0, 16), (0x13c, 4), (0x290, 64), (0xd00, 492)] for i in range(off, off + length))
            check(junk_kept, "preserved ranges intact")
            stray = [i for i in range(4096) if not keep[i] and block[i] and not ACPI_RSDP <= i < ACPI_RSDP + 8]
            check(not stray, "everything else zero (non-zero at %s)" % [hex(i) for i in stray[:8]])
            check(block[SENTINEL] == 0, "sentinel cleared")
            rsdp = struct.unpack_from("<Q", block, ACPI_RSDP)[0]
            check(rsdp == report.get("bios_rsdp"), "scrubbed acpi_rsdp_addr searched again (0x%x)" % rsdp)
    elif case in ("corrupt", "oversized_table", "misaligned"):
        if case == "misaligned":
            img, args, message = image, "load=0x2001000 align=0x1000 --", "Destination physical address inappropriately aligned"
        elif case == "corrupt":
            img, args, message = corrupt_copy(image, workdir, 225), "--", "bad header"
        else:
            img, args, message = corrupt_copy(image, workdir, 224), "--", "Not enough core heap to decompress the kernel"
        m = boot(args, img)
        try:
            fatal_screen(m, LINK_PHYS_BASE + entry, message)
        finally:
            m.close()
    elif case == "syssize_past_module":
        # syssize * 16 and the protected-mode part's offset wrap around in
        # 32 bits to far less than the module: the loader must still refuse it.
        img = patched_copy(image, workdir, SYSSIZE, struct.pack("<I", 0x0fffffff))
        m = boot("--", img)
        try:
            assert m.gdb.command("Z1,%x,1" % (LINK_PHYS_BASE + entry)) == "OK"
            m.gdb.send("c")
            status, text = m.finish()
            check(status == LOADER_FAILED and "loader: error: module shorter than syssize\n" in text,
                  "loader refused the image (status %s, serial %r)" % (status, text[-200:]))
            check("loader: enter" not in text, "image never entered")
        finally:
            m.close()
    else:
        raise SystemExit("unknown case " + case)


def main():
    case, loader, image, kernel = sys.argv[1:5]
    with_report = sys.argv[5:6] == ["report"]
    workdir = tempfile.mkdtemp(prefix="legacy-%s-" % case)
    try:
        run_case(case, loader, image, kernel, workdir, with_report)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
