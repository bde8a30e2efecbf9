/*
 * Walks the PCI I/O handles twice. The first pass disconnects drivers from functions off the root
 * bus, except VGA displays. The second clears the bus-master bit of each PCI-to-PCI bridge that
 * has it set. Every disconnect runs before any bridge is touched, and a failure on one handle only
 * skips that handle.
 */
#include "uefi/efi_pci_quiesce.h"

#include "uefi/efi_log.h"
#include "uefi/efi_pci.h"
#include "uefi/stub_globals.h"

namespace {
// Functions on the root bus stay connected, and so does a VGA display
// anywhere: the console may still need it.
void disconnect_behind_bridges(efi_handle handle) {
  efi_pci_io_protocol* pci = efi_pci_io_of(handle);
  if (!pci) return;
  efi_uintn segment, bus, device, function;
  // Functions on bus 0 sit on the root bus, not behind a bridge.
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
  u16 class_word;
  if (efi_pci_read_word(pci, PCI_CONFIG_CLASS_WORD, &class_word) != EFI_SUCCESS ||
      class_word == PCI_CLASS_DISPLAY_VGA)
    return;
  stub_boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void stop_bridge_bus_master(efi_handle handle) {
  efi_pci_io_protocol* pci = efi_pci_io_of(handle);
  if (!pci) return;
  u16 class_word, command;
  if (efi_pci_read_word(pci, PCI_CONFIG_CLASS_WORD, &class_word) != EFI_SUCCESS ||
      class_word != PCI_CLASS_BRIDGE_PCI)
    return;
  // A bridge whose bus mastering is already off gets no write.
  if (efi_pci_read_word(pci, PCI_CONFIG_COMMAND, &command) != EFI_SUCCESS ||
      !(command & PCI_COMMAND_BUS_MASTER))
    return;
  if (efi_pci_write_word(pci, PCI_CONFIG_COMMAND, command & ~PCI_COMMAND_BUS_MASTER) != EFI_SUCCESS)
    efi_log(STUB_LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
}
}  // namespace

void efi_quiesce_pci_bridges() {
  efi_pci_handles found;
  if (efi_locate_pci_handles(&found, efi_pci_locate_report::failures) != EFI_SUCCESS) return;
  for (u32 i = 0; i < found.count; ++i) disconnect_behind_bridges(found.handles[i]);
  for (u32 i = 0; i < found.count; ++i) stop_bridge_bus_master(found.handles[i]);
  stub_boot_services()->FreePool(found.handles);
}
