#pragma once
// What the entry code recorded before it changed anything: the registers the
// loader handed over and where the kernel was placed. Filled by entry.S.
#include <stdint.h>

struct __attribute__((packed)) entry_state {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;  // 0x00
  uint32_t eflags;                                  // 0x20
  uint32_t cs, ds, es, fs, gs, ss;                  // 0x24, zero-extended selectors
  uint16_t gdtr_limit;                              // 0x3c
  uint32_t gdtr_base;                               // 0x3e
  uint16_t pad;                                     // 0x42
  uint32_t cr0, cr3, cr4;                           // 0x44
  uint32_t load_phys;                               // 0x50: physical address of payload_entry
};
static_assert(sizeof(entry_state) == 0x54);
static_assert(__builtin_offsetof(entry_state, eflags) == 0x20);
static_assert(__builtin_offsetof(entry_state, gdtr_limit) == 0x3c);
static_assert(__builtin_offsetof(entry_state, cr0) == 0x44);
static_assert(__builtin_offsetof(entry_state, load_phys) == 0x50);

extern "C" entry_state payload_entry_state;

// Physical <-> virtual: the kernel runs at virtual 0xC0000000 + physical.
constexpr uint32_t KERNEL_VIRT_OFFSET = 0xC0000000;
constexpr uint32_t LINK_PHYS = 0x1000000;
constexpr uint32_t LINK_VIRT = 0xC1000000;

// Selectors of the kernel's own descriptor table (entry.S).
constexpr uint16_t KERNEL_CODE_SEL = 0x10;
constexpr uint16_t KERNEL_DATA_SEL = 0x18;
