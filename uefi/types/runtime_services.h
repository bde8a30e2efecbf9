/*
 * Lays out the firmware's runtime services table as function pointers in slot order, with the
 * time, reset and variable-attribute types its slots take. A caller reads a service's pointer from
 * the table reached through the system table's RuntimeServices field and calls it directly. The
 * assertions after the struct tie each slot to its IA-32 offset, so moving or dropping a slot
 * breaks them.
 */
#pragma once
// EFI_RUNTIME_SERVICES in the published slot order, IA-32 offsets checked.
#include "uefi/types/memory.h"

// Attribute bits for GetVariable and SetVariable, combined by OR: all three together give 0x7.
constexpr u32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr u32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr u32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

constexpr u64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;  // "RUNTSERV"

// The vendor of the architectural variables.
inline constexpr efi_guid EFI_GLOBAL_VARIABLE{
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// Year fills bytes 0-1, the six u8 fields bytes 2-7, Nanosecond bytes 8-11, TimeZone bytes 12-13,
// Daylight byte 14 and Pad2 byte 15, which makes the 16 bytes asserted below.
struct efi_time {
  u16 Year;
  u8 Month;
  u8 Day;
  u8 Hour;
  u8 Minute;
  u8 Second;
  u8 Pad1;
  u32 Nanosecond;
  int16_t TimeZone;
  u8 Daylight;
  u8 Pad2;
};
static_assert(sizeof(efi_time) == 16);

struct efi_time_capabilities {
  u32 Resolution;
  u32 Accuracy;
  efi_bool SetsToZero;
};

enum efi_reset_type : u32 { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

// Only declared, because the capsule services take it through pointers and never need its layout.
struct efi_capsule_header;

struct efi_runtime_services {
  efi_table_header Hdr;
  efi_status (*GetTime)(efi_time* time, efi_time_capabilities* capabilities);
  efi_status (*SetTime)(efi_time* time);
  efi_status (*GetWakeupTime)(efi_bool* enabled, efi_bool* pending, efi_time* time);
  efi_status (*SetWakeupTime)(efi_bool enable, efi_time* time);
  efi_status (*SetVirtualAddressMap)(efi_uintn memory_map_size, efi_uintn descriptor_size,
                                     u32 descriptor_version, efi_memory_descriptor* virtual_map);
  efi_status (*ConvertPointer)(efi_uintn debug_disposition, void** address);
  efi_status (*GetVariable)(const efi_char16* variable_name, const efi_guid* vendor_guid,
                            u32* attributes, efi_uintn* data_size, void* data);
  efi_status (*GetNextVariableName)(efi_uintn* variable_name_size, efi_char16* variable_name,
                                    efi_guid* vendor_guid);
  efi_status (*SetVariable)(const efi_char16* variable_name, const efi_guid* vendor_guid,
                            u32 attributes, efi_uintn data_size, const void* data);
  efi_status (*GetNextHighMonotonicCount)(u32* high_count);
  void (*ResetSystem)(efi_reset_type reset_type, efi_status reset_status, efi_uintn data_size,
                      void* reset_data);
  efi_status (*UpdateCapsule)(efi_capsule_header** capsule_header_array, efi_uintn capsule_count,
                              efi_physical_address scatter_gather_list);
  efi_status (*QueryCapsuleCapabilities)(efi_capsule_header** capsule_header_array,
                                         efi_uintn capsule_count, u64* maximum_capsule_size,
                                         efi_reset_type* reset_type);
  efi_status (*QueryVariableInfo)(u32 attributes, u64* maximum_variable_storage_size,
                                  u64* remaining_variable_storage_size,
                                  u64* maximum_variable_size);
};
// After the 0x18-byte header each slot is one 4-byte pointer on IA-32, so GetTime is at 0x18, the
// fifth slot SetVirtualAddressMap at 0x28 and the fourteenth, QueryVariableInfo, at 0x4c, which
// ends the table at 0x50.
EFI_IA32_OFFSET(efi_runtime_services, GetTime, 0x18);
EFI_IA32_OFFSET(efi_runtime_services, SetVirtualAddressMap, 0x28);
EFI_IA32_OFFSET(efi_runtime_services, GetVariable, 0x30);
EFI_IA32_OFFSET(efi_runtime_services, SetVariable, 0x38);
EFI_IA32_OFFSET(efi_runtime_services, ResetSystem, 0x40);
EFI_IA32_OFFSET(efi_runtime_services, QueryVariableInfo, 0x4c);
EFI_IA32_SIZE(efi_runtime_services, 0x50);
