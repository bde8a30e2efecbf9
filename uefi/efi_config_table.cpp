/*
 * Scans the system table's configuration entries in order and returns the VendorTable of the first
 * entry whose GUID matches byte for byte.
 */
#include "uefi/efi_config_table.h"

#include "extract/memory.h"
#include "uefi/stub_globals.h"

void* efi_find_config_table(efi_guid guid) {
  const efi_system_table* table = stub_system_table;
  for (u32 i = 0; i < table->NumberOfTableEntries; ++i) {
    const efi_configuration_table& entry = table->ConfigurationTable[i];
    if (!bytes_differ(&entry.VendorGuid, &guid, sizeof guid)) return entry.VendorTable;
  }
  return nullptr;
}
