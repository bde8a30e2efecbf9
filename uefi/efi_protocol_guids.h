#pragma once
// Protocols the boot flow looks for by itself.
#include "uefi/efi_types.h"

inline constexpr efi_guid EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID{
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};
inline constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID{
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

struct efi_memory_attribute_protocol;
// NULL when the firmware has none; located once by efi_stub_entry.
extern efi_memory_attribute_protocol* memory_attribute_protocol;
