#pragma once
// The stub's sized copy of the UEFI memory map, and whole-page allocation.
#include "uefi/types/memory.h"

// One pool block: five size words, then the descriptor array. The installed
// copy reaches the payload kernel (configuration table, efi_info), so this
// layout is an interface and must not change.
struct efi_memory_map_snapshot {
  u32 MemoryMapSize;      // bytes of valid descriptors; capacity before a read
  u32 DescriptorSize;     // stride between descriptors, as the firmware says
  u32 DescriptorVersion;
  u32 MapKey;             // key for ExitBootServices
  u32 BufferSize;         // capacity of the descriptor array
  u8 descriptors[];
};
static_assert(__builtin_offsetof(efi_memory_map_snapshot, MemoryMapSize) == 0);
static_assert(__builtin_offsetof(efi_memory_map_snapshot, DescriptorSize) == 4);
static_assert(__builtin_offsetof(efi_memory_map_snapshot, DescriptorVersion) == 8);
static_assert(__builtin_offsetof(efi_memory_map_snapshot, MapKey) == 12);
static_assert(__builtin_offsetof(efi_memory_map_snapshot, BufferSize) == 16);
static_assert(__builtin_offsetof(efi_memory_map_snapshot, descriptors) == 20);
constexpr u32 EFI_SNAPSHOT_HEADER_SIZE = 20;

// Room for this many more descriptors than the sizing probe reported: the
// pool allocation itself may split a region.
constexpr u32 EFI_SNAPSHOT_SPARE_DESCRIPTORS = 32;

// 800F683F-D08B-423A-A293-965C3C6FE2B4
inline constexpr efi_guid TAVRO_EFI_MEMMAP_SNAPSHOT_GUID = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

inline efi_memory_descriptor* efi_snapshot_descriptor(efi_memory_map_snapshot* map, u32 index) {
  return reinterpret_cast<efi_memory_descriptor*>(map->descriptors + index * map->DescriptorSize);
}
inline u32 efi_snapshot_count(const efi_memory_map_snapshot* map) {
  return map->DescriptorSize ? map->MemoryMapSize / map->DescriptorSize : 0;
}

// Takes a copy of the current map into a new pool block owned by the caller.
// With `install` the block is EfiACPIReclaimMemory and is also published as
// the configuration table under TAVRO_EFI_MEMMAP_SNAPSHOT_GUID.
efi_status efi_snapshot_memory_map(efi_memory_map_snapshot** out, bool install);

// Allocates ceil(size / 4096) EfiLoaderData pages whose last byte is at or
// below `highest`; `*out_address` is written on success only.
efi_status efi_pages_below(u32 size, u32* out_address, u32 highest);

// Frees the ceil(size / 4096) pages at `address`; size 0 frees nothing.
void efi_release_pages(u32 size, u32 address);
