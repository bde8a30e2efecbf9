#!/usr/bin/env python3
"""PCI option ROMs and the bus-master shutdown under OVMF IA32: a device
behind a PCIe root port carries a small option ROM made here (QEMU's
romfile=); the image hands it over as a type-3 setup_data node, and with
efi=disable_early_pci_dma the root port's Bus Master Enable is off when the
example kernel reads configuration space, while without it the bit stays as
the firmware left it. Two boots, side by side.

usage: uefi_pci_test.py IMAGE"""
import os
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlib  # noqa: E402

IMAGE = sys.argv[1]
VIRTIO_VENDOR = 0x1af4
CLASS_BRIDGE_PCI = 0x0604
BUS_MASTER = 0x4
ROM_BLOCKS = 8  # 512-byte units

check = bootlib.Checks()


def option_rom(vendor, device):
    """A legacy-code option ROM image: 0x55AA header, a PCI data structure
    for the device, a checksum, and a byte pattern that a copy cannot fake."""
    size = ROM_BLOCKS * 512
    rom = bytearray((i * 37 + 11) & 0xff for i in range(size))
    rom[0:3] = b"\x55\xaa" + bytes([ROM_BLOCKS])
    pcir = 0x40
    rom[0x18:0x1a] = pcir.to_bytes(2, "little")
    data = (b"PCIR" + vendor.to_bytes(2, "little") + device.to_bytes(2, "little")
            + bytes(2) + (0x18).to_bytes(2, "little") + bytes([0, 0, 0xff, 0])
            + ROM_BLOCKS.to_bytes(2, "little") + bytes([1, 0, 0, 0x80, 0, 0]))
    rom[pcir:pcir + len(data)] = data
    rom[-1] = 0
    rom[-1] = -sum(rom) & 0xff
    return bytes(rom)


def boot(rom_path, append):
    args = ["-device", "pcie-root-port,id=rp0,bus=pcie.0,chassis=1",
            "-device", "virtio-rng-pci,bus=rp0,romfile=" + rom_path]
    return bootlib.boot_ovmf_kernel(IMAGE, append=append, timeout=240, extra_args=args)


def function_at(rep, bus, device, function):
    for f in rep["pci"]:
        if (f["bus"], f["device"], f["function"]) == (bus, device, function):
            return f
    return None


def root_ports(rep):
    return [f for f in rep["pci"] if f["bus"] == 0 and f["class"] == CLASS_BRIDGE_PCI]


def fields(node):
    return {k: v for k, v in node.items() if k != "rom"}


def check_rom_nodes(case, rep, rom):
    nodes = [n for n in rep["setup_data"] if n.get("type") == bootlib.SETUP_PCI]
    check(case, nodes, "no PCI ROM node")
    for n in nodes:
        node = n.get("pci_rom")
        check(case, node is not None, "node too short: %r" % n)
        if node is None:
            continue
        check(case, n["len"] == node["rom_length"] + 28, "len %d for a ROM of %d" % (
            n["len"], node["rom_length"]))
        f = function_at(rep, node["bus"], node["device"], node["function"])
        check(case, node["segment"] == 0 and f is not None,
              "no function at the node's location %r" % fields(node))
        if f:
            check(case, (node["vendor"], node["devid"]) == (f["vendor"], f["devid"]),
                  "node IDs %04x:%04x, configuration space %04x:%04x" % (
                      node["vendor"], node["devid"], f["vendor"], f["devid"]))
    ours = [n["pci_rom"] for n in nodes if n.get("pci_rom") and n["pci_rom"]["rom"] == rom]
    check(case, len(ours) == 1, "%d nodes carry the ROM file" % len(ours))
    if ours:
        check(case, ours[0]["rom_length"] == len(rom), "rom_length %d" % ours[0]["rom_length"])
        check(case, ours[0]["bus"] != 0 and ours[0]["vendor"] == VIRTIO_VENDOR,
              "the ROM is not the device's behind the root port: %r" % fields(ours[0]))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        rom_path = os.path.join(tmp, "rom.bin")
        rom = option_rom(VIRTIO_VENDOR, 0x1044)
        with open(rom_path, "wb") as f:
            f.write(rom)
        cases = {"as_left": "console=ttyS0",
                 "quiesced": "console=ttyS0 efi=disable_early_pci_dma"}
        with ThreadPoolExecutor(max_workers=len(cases)) as pool:
            futures = {name: pool.submit(boot, rom_path, text) for name, text in cases.items()}
            reports = {}
            for name, future in futures.items():
                result = check.boot(name, future.result())
                print("%s: %.1f s to the report end" % (name, result.elapsed))
                try:
                    reports[name] = result.report()
                except bootlib.ReportError as e:
                    check(name, False, "report: %s" % e)
    for name, rep in reports.items():
        check(name, rep["status"] == "pass" and rep["complete"], "kernel report did not pass")
        check_rom_nodes(name, rep, rom)
    if len(reports) == len(cases):
        before, after = root_ports(reports["as_left"]), root_ports(reports["quiesced"])
        check("as_left", len(before) == 1 and before[0]["command"] & BUS_MASTER,
              "root port not bus master as the firmware left it: %r" % before)
        check("quiesced", len(after) == 1 and len(before) == 1 and
              after[0]["command"] == before[0]["command"] & ~BUS_MASTER,
              "root port Command %r, before %r" % (after, before))
    return check.finish()


if __name__ == "__main__":
    sys.exit(main())
