/*
 * Takes a sized copy of the firmware memory map. A null-buffer probe gives the size, a pool block
 * is allocated with the header and 32 spare descriptors, the block is optionally installed as a
 * configuration table, and then the map is read into it. Also allocates whole pages under an
 * address limit and frees them again.
 */
#include "uefi/efi_memory_map.h"

#include "uefi/stub_globals.h"

namespace {
efi_boot_services* boot() { return stub_boot_services(); }

efi_status read_map_into(efi_memory_map_snapshot* map) {
  // MemoryMapSize carries the capacity into GetMemoryMap and the valid byte count back out.
  map->MemoryMapSize = map->BufferSize;
  return boot()->GetMemoryMap(&map->MemoryMapSize,
                                reinterpret_cast<efi_memory_descriptor*>(map->descriptors),
                                &map->MapKey, &map->DescriptorSize, &map->DescriptorVersion);
}
}  // namespace

efi_status efi_snapshot_memory_map(efi_memory_map_snapshot** out, bool install) {
  const efi_memory_type memory_type = install ? EfiACPIReclaimMemory : EfiLoaderData;

  u32 probe_size = 0, key = 0, descriptor_size = 0, version = 0;
  efi_status status = boot()->GetMemoryMap(&probe_size, nullptr, &key, &descriptor_size, &version);
  // A null-buffer probe must report EFI_BUFFER_TOO_SMALL; any other status becomes EFI_LOAD_ERROR.
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  // Example: a 4800-byte probe with 48-byte descriptors gives 4800 + 32*48 = 6336 bytes of
  // capacity, plus 20 header bytes.
  const u32 capacity = probe_size + EFI_SNAPSHOT_SPARE_DESCRIPTORS * descriptor_size;
  void* block = nullptr;
  status = boot()->AllocatePool(memory_type, capacity + EFI_SNAPSHOT_HEADER_SIZE, &block);
  if (status != EFI_SUCCESS) return status;
  auto* map = static_cast<efi_memory_map_snapshot*>(block);

  // Installed before the read: installing may itself change the map.
  if (install) {
    status = boot()->InstallConfigurationTable(&TAVRO_EFI_MEMMAP_SNAPSHOT_GUID, map);
    if (status != EFI_SUCCESS) {
      boot()->FreePool(map);
      return status;
    }
  }

  map->BufferSize = capacity;
  status = read_map_into(map);
  if (status == EFI_SUCCESS) {
    *out = map;
    return EFI_SUCCESS;
  }
  // Installing null under the same GUID removes the table before the block is freed.
  if (install) boot()->InstallConfigurationTable(&TAVRO_EFI_MEMMAP_SNAPSHOT_GUID, nullptr);
  boot()->FreePool(map);
  return status;
}

efi_status efi_pages_below(u32 size, u32* out_address, u32 highest) {
  // Last byte of the highest whole page that ends at or below `highest`.
  const u32 limit = ((highest + 1) & ~(EFI_PAGE_SIZE - 1)) - 1;
  // Rounds up to whole pages: 4097 bytes take 2 pages.
  const u32 pages = (size + EFI_PAGE_SIZE - 1) >> EFI_PAGE_SHIFT;
  efi_u64 address = limit;
  const efi_status status =
      boot()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages, &address);
  if (status == EFI_SUCCESS) *out_address = static_cast<u32>(address);
  return status;
}

void efi_release_pages(u32 size, u32 address) {
  if (size == 0) return;
  // Rounds size up to a page multiple: 4097 becomes (4096 | 4095) + 1 = 8192, which is 2 pages. A
  // size of 0 returns earlier, because size - 1 would wrap.
  const u32 pages = (((size - 1) | (EFI_PAGE_SIZE - 1)) + 1) >> EFI_PAGE_SHIFT;
  boot()->FreePages(address, pages);
}
