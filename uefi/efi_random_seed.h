#pragma once
// Seed material for the payload kernel's random number generator, handed
// over as the entropy configuration table.
#include "uefi/types/base.h"

// 1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B: the entropy table, and the vendor
// of the "RandomSeed" variable.
inline constexpr efi_guid TAVRO_EFI_ENTROPY_TABLE_GUID{
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// One pool block of EfiACPIReclaimMemory: `length` seed bytes follow.
struct efi_entropy_table {
  u32 length;
  u8 seed[];
};
static_assert(sizeof(efi_entropy_table) == 4);

constexpr u32 EFI_RNG_SEED_SIZE = 32;
// An earlier loader's table is kept only up to this many seed bytes.
constexpr u32 EFI_RETAINED_SEED_MAX = 512;

// Fills `buffer` from EFI_RNG_PROTOCOL's default algorithm. The failing
// LocateProtocol or GetRNG status, without a message.
efi_status efi_rng_fill(u32 size, void* buffer);

// Joins 32 RNG bytes, the consumed "RandomSeed" variable and an earlier
// loader's entropy table into a new entropy table and installs it. Every
// outcome lets the boot go on; no freed block keeps seed bytes.
void efi_publish_random_seed();
