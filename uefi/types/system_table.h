/*
 * Declares the table an EFI image receives, the root from which the consoles, the runtime and boot
 * service tables and the configuration array are reached by pointer; the assertions pin its IA-32
 * layout.
 */
#pragma once
// EFI_SYSTEM_TABLE and its configuration table array.
#include "uefi/types/boot_services.h"
#include "uefi/types/runtime_services.h"
#include "uefi/types/text_input.h"
#include "uefi/types/text_output.h"

constexpr u64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

// On IA-32 an entry is a 16-byte GUID and a 4-byte pointer, so entry i starts 20 × i bytes into
// ConfigurationTable.
struct efi_configuration_table {
  efi_guid VendorGuid;
  void* VendorTable;
};
EFI_IA32_SIZE(efi_configuration_table, 20);

struct efi_system_table {
  efi_table_header Hdr;
  efi_char16* FirmwareVendor;
  u32 FirmwareRevision;
  efi_handle ConsoleInHandle;
  efi_simple_text_input_protocol* ConIn;
  efi_handle ConsoleOutHandle;
  efi_simple_text_output_protocol* ConOut;
  efi_handle StandardErrorHandle;
  efi_simple_text_output_protocol* StdErr;
  efi_runtime_services* RuntimeServices;
  efi_boot_services* BootServices;
  efi_uintn NumberOfTableEntries;
  efi_configuration_table* ConfigurationTable;
};
EFI_IA32_OFFSET(efi_system_table, FirmwareVendor, 0x18);
EFI_IA32_OFFSET(efi_system_table, ConIn, 0x24);
EFI_IA32_OFFSET(efi_system_table, ConOut, 0x2c);
EFI_IA32_OFFSET(efi_system_table, RuntimeServices, 0x38);
EFI_IA32_OFFSET(efi_system_table, BootServices, 0x3c);
EFI_IA32_OFFSET(efi_system_table, NumberOfTableEntries, 0x40);
EFI_IA32_OFFSET(efi_system_table, ConfigurationTable, 0x44);
EFI_IA32_SIZE(efi_system_table, 0x48);
