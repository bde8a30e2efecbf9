/*
 * Translates the UEFI memory map recorded in efi_info into the e820 table of boot_params.
 * efi_e820_type maps each UEFI memory type to an e820 type. efi_convert_to_e820 walks the
 * descriptors by their recorded size and drops those with no e820 type. It merges a descriptor
 * into the previous entry when the types match and the addresses touch.
 */
#include "uefi/efi_e820.h"

#include "uefi/types/memory.h"
#include "uefi/efi_setup_data.h"

u32 efi_e820_type(u32 memory_type) {
  switch (memory_type) {
    case EfiReservedMemoryType:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
    case EfiPalCode:
      return E820_RESERVED;
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiConventionalMemory:
      return E820_RAM;
    case EfiUnusableMemory:
      return E820_UNUSABLE;
    case EfiACPIReclaimMemory:
      return E820_ACPI;
    case EfiACPIMemoryNVS:
      return E820_NVS;
    case EfiPersistentMemory:
      return E820_PMEM;
    default:
      return 0;
  }
}

efi_status efi_convert_to_e820(boot_params* block, setup_data_node* extension, u32 extension_size) {
  const efi_info& info = block->efi_info;
  const u32 stride = info.descriptor_size;
  const u32 count_in_map = stride ? info.memory_map_size / stride : 0;
  const u8* descriptor = reinterpret_cast<const u8*>(static_cast<uintptr_t>(info.memory_map));

  e820_entry* out = block->e820_table;
  e820_entry* previous = nullptr;
  u32 count = 0;
  // need is the extension header plus one entry for each descriptor not yet visited, this one
  // included; it shrinks by one entry per step.
  u32 need = efi_e820_extension_size(count_in_map);
  for (u32 i = 0; i < count_in_map; ++i, descriptor += stride, need -= sizeof(e820_entry)) {
    const auto* d = reinterpret_cast<const efi_memory_descriptor*>(descriptor);
    const u32 type = efi_e820_type(d->Type);
    if (type == 0) continue;
    const u64 length = d->NumberOfPages << EFI_PAGE_SHIFT;
    if (previous && previous->type == type && previous->base + previous->length == d->PhysicalStart) {
      previous->length += length;
      continue;
    }
    if (count == E820_TABLE_ENTRIES) {
      if (!extension || extension_size < need) return EFI_BUFFER_TOO_SMALL;
      // Entries from the 129th on are written into the extension node's data instead of the table.
      out = reinterpret_cast<e820_entry*>(extension->data);
    }
    out->base = d->PhysicalStart;
    out->length = length;
    out->type = type;
    previous = out++;
    ++count;
  }
  if (count > E820_TABLE_ENTRIES) {
    extension->next = 0;
    extension->type = SETUP_E820_EXT;
    extension->len = (count - E820_TABLE_ENTRIES) * sizeof(e820_entry);
    efi_append_setup_data(block, extension);
    // Only the table's own entries are counted here; the rest are described by the extension's
    // len, so 130 entries give a len of two entries.
    count = E820_TABLE_ENTRIES;
  }
  block->e820_entries = static_cast<u8>(count);
  return EFI_SUCCESS;
}
