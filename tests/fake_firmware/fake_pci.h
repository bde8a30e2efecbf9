#pragma once
// PCI functions of the fake firmware: each one a PCI I/O protocol on its own
// handle (registered with the fake boot flow), with 16-bit configuration
// words, a location, an optional ROM image, and failures of its own.
// DisconnectController is modelled here too. Every configuration write and
// disconnect is logged in call order, so tests see what came before what.
// The calls also go through fake_firmware::enter ("PciRead", "PciWrite",
// "GetLocation", "DisconnectController") for nth-call failure injection.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "uefi/types/pci_io.h"

namespace fake_uefi {

struct fake_pci_function {
  efi_pci_io_protocol protocol{};  // first member: self points here
  u32 segment = 0, bus = 0, device = 0, function = 0;
  std::map<u32, u16> config;   // offset -> word; unset words read as 0
  std::vector<u8> rom;         // RomImage/RomSize follow it unless overridden
  std::set<u32> failing_reads;  // offsets whose Pci.Read fails
  bool fail_writes = false;
  bool fail_location = false;
  std::string name;            // "bus:device.function" for the log

  efi_handle handle() { return this; }
  // Points RomImage/RomSize at rom (NULL and 0 when it is empty).
  void attach_rom();
};

class fake_pci {
 public:
  explicit fake_pci(fake_boot_flow& flow);
  ~fake_pci();
  fake_pci(const fake_pci&) = delete;
  fake_pci& operator=(const fake_pci&) = delete;
  static fake_pci& current();

  // A function with its IDs, class word and Command register.
  fake_pci_function& add(u32 bus, u32 device, u32 function, u16 vendor, u16 devid, u16 class_word,
                         u16 command = 0);

  // "disconnect B:D.F" and "write B:D.F OFFSET=VALUE" (hex), in call order.
  std::vector<std::string> log;
  efi_status disconnect_status = EFI_SUCCESS;
  unsigned bad_accesses = 0;  // calls with a width, count or offset outside the model

  fake_boot_flow& flow;

 private:
  std::deque<fake_pci_function> functions_;
};

}  // namespace fake_uefi
