#pragma once
// Aligned placement of a block of pages inside conventional memory.
#include "uefi/types/memory.h"

// Memory the platform may remove at run time; never used for the kernel.
constexpr u64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// Allocates whole pages of `memory_type` at an `alignment`-aligned address
// whose block lies in [lowest, highest] (highest inclusive). The free memory
// is seen as a numbered list of fitting aligned starts; `random` picks one,
// 0 the first in map order. Reliable memory is preferred when it has a slot.
efi_status efi_alloc_aligned_slot(u32 size, u32 alignment, u32* out_address, u32 random,
                                  efi_memory_type memory_type, u32 lowest, u32 highest);
