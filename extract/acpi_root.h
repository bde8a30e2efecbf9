#pragma once
// Finds the ACPI root pointer (RSDP) for the payload kernel on the legacy
// road: the loader's value, else the UEFI configuration tables a loader
// recorded in efi_info, else the BIOS areas where a PC keeps it.
#include "image/boot_params.h"
#include "image/types.h"

// What efi_info says about the firmware.
enum firmware_kinds : int {
  FIRMWARE_UEFI64 = 0,
  FIRMWARE_UEFI32 = 1,
  FIRMWARE_NONE = 2,  // no usable UEFI tables
};

// A GUID in the UEFI byte layout (u32, u16, u16, 8 bytes).
struct PACKED firmware_guid {
  u32 data1;
  u16 data2;
  u16 data3;
  u8 data4[8];
};
static_assert(sizeof(firmware_guid) == 16);

extern const firmware_guid EFI_ACPI_20_TABLE_GUID;
extern const firmware_guid ACPI_TABLE_GUID;

// Physical address of the RSDP, 0 when there is none. Reads the block at
// param_block_ptr; halts when efi_info names UEFI tables that are not there.
u64 acpi_root_locate();

int firmware_kind(const boot_params* block);
u32 firmware_system_table(const boot_params* block);
// 0, or -22 for a null out pointer, no system table or no usable UEFI.
int firmware_config_table(const boot_params* block, u32* table, u32* count);
// VendorTable of the first entry with `guid`, 0 when there is none usable.
u32 firmware_vendor_table(const boot_params* block, u32 table, u32 count, firmware_guid guid);
