/*
 * Leaves UEFI boot services after recording the final memory map. efi_leave_boot_services
 * optionally quiesces PCI bridges and snapshots the map. It then lets the callback, such as
 * efi_record_memory_map, store the map through the context. Finally it calls ExitBootServices with
 * the map key, retrying once through retry_exit when that call fails with EFI_INVALID_PARAMETER.
 */
#include "uefi/efi_exit_boot.h"

#include "uefi/efi_options.h"
#include "uefi/efi_pci_quiesce.h"
#include "uefi/option_flags.h"
#include "uefi/stub_globals.h"

namespace {
// The retry may use only the memory map service: the map is read again in
// place, so the configuration table and efi_info keep their addresses.
efi_status retry_exit(efi_handle image, efi_memory_map_snapshot* map, efi_exit_context* context,
                      efi_exit_callback callback) {
  efi_boot_services* bs = stub_boot_services();
  // GetMemoryMap uses the size as both input and output, so it is reset to the whole buffer before
  // the call.
  map->MemoryMapSize = map->BufferSize;
  efi_status status =
      bs->GetMemoryMap(&map->MemoryMapSize, reinterpret_cast<efi_memory_descriptor*>(map->descriptors),
                       &map->MapKey, &map->DescriptorSize, &map->DescriptorVersion);
  if (status != EFI_SUCCESS) return status;
  status = callback(map, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image, map->MapKey);
}
}  // namespace

efi_status efi_leave_boot_services(efi_handle image, efi_exit_context* context,
                                   efi_exit_callback callback) {
  if (disable_early_pci_dma_flag) efi_quiesce_pci_bridges();

  efi_memory_map_snapshot* map = nullptr;
  efi_status status = efi_snapshot_memory_map(&map, true);
  if (status != EFI_SUCCESS) return status;

  efi_boot_services* bs = stub_boot_services();
  status = callback(map, context);
  if (status != EFI_SUCCESS) {
    // Removes any configuration table under the snapshot GUID before the pool is freed.
    bs->InstallConfigurationTable(&TAVRO_EFI_MEMMAP_SNAPSHOT_GUID, nullptr);
    bs->FreePool(map);
    return status;
  }

  // Set before the attempt, so the context records that ExitBootServices was tried even when the
  // call then fails.
  context->exit_called = 1;
  status = bs->ExitBootServices(image, map->MapKey);
  // Only EFI_INVALID_PARAMETER, the status for a stale map key, is retried, and only once.
  if (status != EFI_INVALID_PARAMETER) return status;
  return retry_exit(image, map, context, callback);
}

efi_status efi_record_memory_map(efi_memory_map_snapshot* map, efi_exit_context* context) {
  auto* info = reinterpret_cast<efi_info*>(static_cast<uintptr_t>(context->efi_info));
  info->firmware_signature[0] = 'E';
  info->firmware_signature[1] = 'L';
  info->firmware_signature[2] = '3';
  info->firmware_signature[3] = '2';
  info->system_table = reinterpret_cast<uintptr_t>(stub_system_table);
  info->system_table_hi = 0;
  info->descriptor_size = map->DescriptorSize;
  info->descriptor_version = map->DescriptorVersion;
  info->memory_map = reinterpret_cast<uintptr_t>(map->descriptors);
  info->memory_map_hi = 0;
  info->memory_map_size = map->MemoryMapSize;
  return EFI_SUCCESS;
}
