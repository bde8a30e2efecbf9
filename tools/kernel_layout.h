#pragma once
// What the image build needs to know about a payload kernel ELF: its extents
// from the link physical base.
#include "tools/elf_view.h"

constexpr u32 KERNEL_LINK_PHYS_BASE = 0x1000000;
constexpr u32 KERNEL_LINK_VIRT_BASE = 0xC1000000;

// The UEFI road's kernel buffer lies between 16 MiB and 512 MiB: no kernel
// that needs more than that, decoded, in memory or as init_size, can boot.
constexpr u32 UEFI_BUFFER_LOWEST = 0x1000000;
constexpr u32 UEFI_BUFFER_END = 0x20000000;
constexpr u32 KERNEL_BUFFER_LIMIT = UEFI_BUFFER_END - UEFI_BUFFER_LOWEST;

struct kernel_layout {
  u32 footprint;       // end of the last load segment's memory (p_paddr + p_memsz)
  u32 file_extent;     // end of the last load segment's file data (p_paddr + p_filesz)
  u32 text_length;     // end of its executable sections, rounded up to 4 KiB
};

// Extents from the link physical base; throws for a load segment below it
// and for a footprint larger than a kernel buffer.
kernel_layout measure_kernel(const elf_view& elf);

// Physical address of a link-time virtual address inside a load segment's
// file data with room for `width` bytes; false when there is none.
bool kernel_phys_of(const elf_view& elf, u32 vaddr, u32 width, u32& paddr);

u32 round_up(u32 value, u32 alignment);
