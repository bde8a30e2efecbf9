#pragma once
// Memory types, allocation kinds and the memory map descriptor of UEFI.
#include "uefi/types/base.h"

enum efi_memory_type : u32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};

enum efi_allocate_type : u32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

// Attribute bits of a memory descriptor.
constexpr u64 EFI_MEMORY_UC = 0x1;
constexpr u64 EFI_MEMORY_WC = 0x2;
constexpr u64 EFI_MEMORY_WT = 0x4;
constexpr u64 EFI_MEMORY_WB = 0x8;
constexpr u64 EFI_MEMORY_UCE = 0x10;
constexpr u64 EFI_MEMORY_WP = 0x1000;
constexpr u64 EFI_MEMORY_RP = 0x2000;
constexpr u64 EFI_MEMORY_XP = 0x4000;
constexpr u64 EFI_MEMORY_NV = 0x8000;
constexpr u64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr u64 EFI_MEMORY_RO = 0x20000;
constexpr u64 EFI_MEMORY_SP = 0x40000;
constexpr u64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr u64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr u32 EFI_PAGE_SIZE = 4096;
constexpr u32 EFI_PAGE_SHIFT = 12;

// One descriptor as this header knows it. The firmware's stride between
// descriptors (DescriptorSize of GetMemoryMap) may be larger: walk a map by
// that stride, never by sizeof.
struct efi_memory_descriptor {
  u32 Type;
  efi_physical_address PhysicalStart;
  efi_u64 VirtualStart;
  efi_u64 NumberOfPages;
  efi_u64 Attribute;
};
static_assert(sizeof(efi_memory_descriptor) == 40);
static_assert(__builtin_offsetof(efi_memory_descriptor, PhysicalStart) == 8);
static_assert(__builtin_offsetof(efi_memory_descriptor, VirtualStart) == 16);
static_assert(__builtin_offsetof(efi_memory_descriptor, NumberOfPages) == 24);
static_assert(__builtin_offsetof(efi_memory_descriptor, Attribute) == 32);

constexpr u32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;
