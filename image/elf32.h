#pragma once
// ELF32 file structures (System V ABI, i386 supplement) as the build tools
// and the placement code read them. Packed little-endian, checked below.
#include "image/types.h"

constexpr u32 ELF_MAGIC = 0x464C457F;  // 0x7F 'E' 'L' 'F' read as le32
constexpr u8 ELFCLASS32 = 1;
constexpr u8 ELFDATA2LSB = 1;
constexpr u16 ET_EXEC = 2;
constexpr u16 EM_386 = 3;

struct PACKED elf32_header {
  u8 e_ident[16];  // magic, class, data encoding, version, ...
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
// The four magic bytes read as one le32, to compare with ELF_MAGIC.
constexpr u32 elf32_magic(const elf32_header& h) {
  return u32{h.e_ident[0]} | u32{h.e_ident[1]} << 8 | u32{h.e_ident[2]} << 16 | u32{h.e_ident[3]} << 24;
}
constexpr u32 EI_CLASS = 4;
constexpr u32 EI_DATA = 5;

enum : u32 { PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_NOTE = 4 };
enum : u32 { PF_X = 1, PF_W = 2, PF_R = 4 };

struct PACKED elf32_phdr {
  u32 p_type;
  u32 p_offset;
  u32 p_vaddr;
  u32 p_paddr;
  u32 p_filesz;
  u32 p_memsz;
  u32 p_flags;
  u32 p_align;
};

enum : u32 {
  SHT_NULL = 0,
  SHT_PROGBITS = 1,
  SHT_SYMTAB = 2,
  SHT_STRTAB = 3,
  SHT_RELA = 4,
  SHT_DYNAMIC = 6,
  SHT_NOBITS = 8,
  SHT_REL = 9,
  SHT_DYNSYM = 11,
};
enum : u32 { SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4 };

struct PACKED elf32_shdr {
  u32 sh_name;
  u32 sh_type;
  u32 sh_flags;
  u32 sh_addr;
  u32 sh_offset;
  u32 sh_size;
  u32 sh_link;
  u32 sh_info;
  u32 sh_addralign;
  u32 sh_entsize;
};

constexpr u16 SHN_UNDEF = 0;
constexpr u16 SHN_ABS = 0xfff1;

struct PACKED elf32_sym {
  u32 st_name;
  u32 st_value;
  u32 st_size;
  u8 st_info;
  u8 st_other;
  u16 st_shndx;
};

struct PACKED elf32_rel {
  u32 r_offset;
  u32 r_info;  // symbol index << 8 | type
};

constexpr u32 elf32_r_sym(u32 info) { return info >> 8; }
constexpr u32 elf32_r_type(u32 info) { return info & 0xff; }

// i386 relocation types that a linked kernel's records can carry.
enum : u32 {
  R_386_NONE = 0,
  R_386_32 = 1,
  R_386_PC32 = 2,
  R_386_GOT32 = 3,
  R_386_PLT32 = 4,
  R_386_GOTOFF = 9,
  R_386_GOTPC = 10,
  R_386_16 = 20,
  R_386_PC16 = 21,
  R_386_8 = 22,
  R_386_PC8 = 23,
  R_386_GOT32X = 43,
};

static_assert(sizeof(elf32_header) == 52);
static_assert(__builtin_offsetof(elf32_header, e_entry) == 0x18);
static_assert(__builtin_offsetof(elf32_header, e_phoff) == 0x1c);
static_assert(__builtin_offsetof(elf32_header, e_phnum) == 0x2c);
static_assert(__builtin_offsetof(elf32_header, e_shstrndx) == 0x32);
static_assert(sizeof(elf32_phdr) == 32);
static_assert(__builtin_offsetof(elf32_phdr, p_paddr) == 0x0c);
static_assert(__builtin_offsetof(elf32_phdr, p_filesz) == 0x10);
static_assert(sizeof(elf32_shdr) == 40);
static_assert(sizeof(elf32_sym) == 16);
static_assert(sizeof(elf32_rel) == 8);
