#pragma once
// Option ROMs of the PCI functions, handed to the payload kernel as
// setup_data nodes. Every failure costs only the node concerned.
#include "image/boot_params.h"

// Larger ROM images get no node.
constexpr u64 PCI_ROM_SIZE_LIMIT = 0x1000000;

// Appends one pci_rom_node per function whose firmware holds a ROM image,
// in handle order, after the nodes already in the list.
void efi_add_pci_option_roms(boot_params* block);
