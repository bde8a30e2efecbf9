/*
 * Describes the protocol that reads and changes attribute bits such as EFI_MEMORY_XP and
 * EFI_MEMORY_RO over a range of memory.
 */
#pragma once
// EFI_MEMORY_ATTRIBUTE_PROTOCOL. Addresses, lengths and attributes are
// 64-bit values; on IA-32 each is passed as two stack words.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID{
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};

struct efi_memory_attribute_protocol {
  efi_status (*GetMemoryAttributes)(efi_memory_attribute_protocol* self, u64 base_address,
                                    u64 length, u64* attributes);
  // Set adds the given bits over the range and Clear removes them; three 4-byte slots give the 0xc
  // total.
  efi_status (*SetMemoryAttributes)(efi_memory_attribute_protocol* self, u64 base_address,
                                    u64 length, u64 attributes);
  efi_status (*ClearMemoryAttributes)(efi_memory_attribute_protocol* self, u64 base_address,
                                      u64 length, u64 attributes);
};
EFI_IA32_OFFSET(efi_memory_attribute_protocol, SetMemoryAttributes, 0x4);
EFI_IA32_OFFSET(efi_memory_attribute_protocol, ClearMemoryAttributes, 0x8);
EFI_IA32_SIZE(efi_memory_attribute_protocol, 0xc);
