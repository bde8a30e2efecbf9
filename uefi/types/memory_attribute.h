#pragma once
// EFI_MEMORY_ATTRIBUTE_PROTOCOL.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID{
    0xf4560cf6, 0x40ec, 0x4b4a, {0xa1, 0x92, 0xbf, 0x1d, 0x57, 0xd0, 0xb1, 0x89}};

struct efi_memory_attribute_protocol;
