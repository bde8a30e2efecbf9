#pragma once
// What the PCI steps share: the buffer of PCI I/O handles, the protocol of
// one handle and 16-bit configuration-space words.
#include "uefi/types/pci_io.h"

constexpr u32 PCI_CONFIG_VENDOR_ID = 0x00;
constexpr u32 PCI_CONFIG_DEVICE_ID = 0x02;
constexpr u32 PCI_CONFIG_COMMAND = 0x04;
constexpr u32 PCI_CONFIG_CLASS_WORD = 0x0a;  // base class high, sub-class low
constexpr u16 PCI_COMMAND_BUS_MASTER = 0x4;
constexpr u16 PCI_CLASS_DISPLAY_VGA = 0x0300;
constexpr u16 PCI_CLASS_BRIDGE_PCI = 0x0604;

struct efi_pci_handles {
  efi_handle* handles;  // EfiLoaderData pool; the caller frees it
  u32 count;
};

// Whether a failed search is reported: the option ROM step stays silent, the
// bus-master shutdown names it.
enum class efi_pci_locate_report : u8 { silent, failures };

// Fills *found with every PCI I/O handle. EFI_SUCCESS only with a buffer;
// no handles at all (EFI_NOT_FOUND, or a search that succeeds on an empty
// buffer) is EFI_NOT_FOUND, and nothing is left allocated on failure.
efi_status efi_locate_pci_handles(efi_pci_handles* found, efi_pci_locate_report report);

// The handle's PCI I/O protocol, or NULL when it has none.
efi_pci_io_protocol* efi_pci_io_of(efi_handle handle);

efi_status efi_pci_read_word(efi_pci_io_protocol* pci, u32 offset, u16* word);
efi_status efi_pci_write_word(efi_pci_io_protocol* pci, u32 offset, u16 word);
