#pragma once
// Multiboot v1 as the loader needs it: the header QEMU looks for and the
// parts of the information block it reads.
#include "image/types.h"

constexpr u32 MULTIBOOT_HEADER_MAGIC = 0x1badb002;
constexpr u32 MULTIBOOT_BOOT_MAGIC = 0x2badb002;
constexpr u32 MULTIBOOT_INFO_CMDLINE = 1u << 2;
constexpr u32 MULTIBOOT_INFO_MODS = 1u << 3;
constexpr u32 MULTIBOOT_INFO_MMAP = 1u << 6;

struct PACKED multiboot_info {
  u32 flags;
  u32 mem_lower, mem_upper;
  u32 boot_device;
  u32 cmdline;
  u32 mods_count, mods_addr;
  u32 syms[4];
  u32 mmap_length, mmap_addr;
};
static_assert(__builtin_offsetof(multiboot_info, mmap_addr) == 48);

struct PACKED multiboot_module {
  u32 start, end;
  u32 string;
  u32 reserved;
};

// `size` does not count itself.
struct PACKED multiboot_mmap_entry {
  u32 size;
  u64 base;
  u64 length;
  u32 type;
};
