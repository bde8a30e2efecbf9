#pragma once
// The e820 table of the boot parameter block from the final UEFI memory map.
#include "image/boot_params.h"
#include "uefi/types/base.h"

// e820 type of a UEFI memory type; 0 for types that get no entry.
u32 efi_e820_type(u32 memory_type);

// Bytes an extension node needs to hold the entries beyond the table for a
// map of `descriptors` descriptors (when none merge).
constexpr u32 efi_e820_extension_size(u32 descriptors) {
  return sizeof(setup_data_node) + sizeof(e820_entry) * descriptors;
}
// Maps of more descriptors than this get an extension node allocated ahead.
constexpr u32 EFI_E820_EXTENSION_THRESHOLD = 96;

// Converts the map that efi_info of `block` describes into e820_table and
// e820_entries, in map order, merging touching neighbours of one type.
// Entries beyond 128 go into `extension` (of `extension_size` bytes), which
// is then linked into the setup_data list. Fails with EFI_BUFFER_TOO_SMALL
// when the entries do not fit; calls no firmware service.
efi_status efi_convert_to_e820(boot_params* block, setup_data_node* extension, u32 extension_size);
