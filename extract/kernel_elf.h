#pragma once
// The parts of an ELF32 executable that kernel placement reads: the file
// header and the program headers (ELF specification, 32-bit file class).
#include <stddef.h>

#include "image/types.h"

constexpr u32 ELF_MAGIC = 0x464C457F;  // 0x7F 'E' 'L' 'F' as le32
constexpr u32 ELF_PT_LOAD = 1;

struct PACKED elf32_file_header {
  u32 e_ident_magic;
  u8 e_ident_rest[12];
  u16 e_type;
  u16 e_machine;
  u32 e_version;
  u32 e_entry;
  u32 e_phoff;
  u32 e_shoff;
  u32 e_flags;
  u16 e_ehsize;
  u16 e_phentsize;
  u16 e_phnum;
  u16 e_shentsize;
  u16 e_shnum;
  u16 e_shstrndx;
};
static_assert(sizeof(elf32_file_header) == 52);
static_assert(offsetof(elf32_file_header, e_entry) == 0x18);
static_assert(offsetof(elf32_file_header, e_phoff) == 0x1C);
static_assert(offsetof(elf32_file_header, e_phnum) == 0x2C);

struct PACKED elf32_program_header {
  u32 p_type;
  u32 p_offset;
  u32 p_vaddr;
  u32 p_paddr;
  u32 p_filesz;
  u32 p_memsz;
  u32 p_flags;
  u32 p_align;
};
static_assert(sizeof(elf32_program_header) == 32);
static_assert(offsetof(elf32_program_header, p_paddr) == 0x0C);
static_assert(offsetof(elf32_program_header, p_filesz) == 0x10);
