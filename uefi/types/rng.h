#pragma once
// EFI_RNG_PROTOCOL. An algorithm is named by a GUID; a NULL algorithm asks
// for the firmware's default one.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_RNG_PROTOCOL_GUID{
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
inline constexpr efi_guid EFI_RNG_ALGORITHM_RAW{
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

using efi_rng_algorithm = efi_guid;

struct efi_rng_protocol {
  efi_status (*GetInfo)(efi_rng_protocol* self, efi_uintn* algorithm_list_size,
                        efi_rng_algorithm* algorithm_list);
  efi_status (*GetRNG)(efi_rng_protocol* self, const efi_rng_algorithm* algorithm,
                       efi_uintn value_length, u8* value);
};
EFI_IA32_OFFSET(efi_rng_protocol, GetRNG, 0x4);
EFI_IA32_SIZE(efi_rng_protocol, 0x8);
