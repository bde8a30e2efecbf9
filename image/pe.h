/*
 * Packed layouts and constants for the image's MZ stub and PE32 headers, taken from the published
 * PE/COFF format. The headers chain through offsets. The mz_header's e_lfanew gives the file
 * offset of the four-byte PE signature. A coff_file_header follows the signature, then a
 * pe32_optional_header whose length is in size_of_optional_header, then number_of_sections
 * pe_section_header entries. Base relocations are reached through the optional header's data
 * directory. The static_asserts pin every size and key offset to the format, so a packing or
 * field-order change fails the build instead of producing a broken file.
 */
#pragma once
// MZ stub header and PE32 (PE/COFF) headers of the image file, from the
// published PE/COFF format. Packed little-endian, checked below.
#include "image/types.h"

constexpr u16 MZ_MAGIC = 0x5a4d;       // "MZ"
constexpr u32 PE_SIGNATURE = 0x4550;   // "PE\0\0"
constexpr u32 MZ_LFANEW_OFFSET = 0x3c;

struct PACKED mz_header {
  u16 e_magic;
  // Pads bytes 2 to 0x3b so that e_lfanew lands exactly at offset 0x3c, giving the 0x40-byte
  // header checked below.
  u8 unused[MZ_LFANEW_OFFSET - 2];
  u32 e_lfanew;  // file offset of the PE signature
};

constexpr u16 IMAGE_FILE_MACHINE_I386 = 0x14c;
// Characteristics
constexpr u16 IMAGE_FILE_RELOCS_STRIPPED = 0x0001;
constexpr u16 IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr u16 IMAGE_FILE_LINE_NUMS_STRIPPED = 0x0004;
constexpr u16 IMAGE_FILE_LOCAL_SYMS_STRIPPED = 0x0008;
constexpr u16 IMAGE_FILE_32BIT_MACHINE = 0x0100;
constexpr u16 IMAGE_FILE_DEBUG_STRIPPED = 0x0200;

struct PACKED coff_file_header {
  u16 machine;
  u16 number_of_sections;
  u32 time_date_stamp;
  u32 pointer_to_symbol_table;
  u32 number_of_symbols;
  u16 size_of_optional_header;
  u16 characteristics;
};

constexpr u16 PE32_MAGIC = 0x10b;
constexpr u16 IMAGE_SUBSYSTEM_EFI_APPLICATION = 10;
constexpr u32 PE_DATA_DIRECTORIES = 16;
constexpr u32 IMAGE_DIRECTORY_ENTRY_SECURITY = 4;  // the certificate table: a file offset, not an RVA
// This directory entry is an RVA and size covering a run of pe_base_relocation_block records laid
// end to end.
constexpr u32 IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;

struct PACKED pe_data_directory {
  u32 virtual_address;
  u32 size;
};

struct PACKED pe32_optional_header {
  u16 magic;
  u8 major_linker_version;
  u8 minor_linker_version;
  u32 size_of_code;
  u32 size_of_initialized_data;
  u32 size_of_uninitialized_data;
  u32 address_of_entry_point;
  u32 base_of_code;
  u32 base_of_data;
  u32 image_base;
  u32 section_alignment;
  u32 file_alignment;
  u16 major_operating_system_version;
  u16 minor_operating_system_version;
  u16 major_image_version;
  u16 minor_image_version;
  u16 major_subsystem_version;
  u16 minor_subsystem_version;
  u32 win32_version_value;
  u32 size_of_image;
  u32 size_of_headers;
  u32 check_sum;
  u16 subsystem;
  u16 dll_characteristics;
  u32 size_of_stack_reserve;
  u32 size_of_stack_commit;
  u32 size_of_heap_reserve;
  u32 size_of_heap_commit;
  u32 loader_flags;
  u32 number_of_rva_and_sizes;
  // Indexed by the IMAGE_DIRECTORY_ENTRY_* constants; number_of_rva_and_sizes says how many of
  // these entries the file declares.
  pe_data_directory data_directory[PE_DATA_DIRECTORIES];
};

// Section characteristics
constexpr u32 IMAGE_SCN_CNT_CODE = 0x00000020;
constexpr u32 IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr u32 IMAGE_SCN_MEM_DISCARDABLE = 0x02000000;
constexpr u32 IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr u32 IMAGE_SCN_MEM_READ = 0x40000000;
constexpr u32 IMAGE_SCN_MEM_WRITE = 0x80000000;

struct PACKED pe_section_header {
  char name[8];
  // When virtual_size exceeds size_of_raw_data, the rest of the section in memory is zero-filled
  // rather than read from the file.
  u32 virtual_size;
  u32 virtual_address;
  u32 size_of_raw_data;
  u32 pointer_to_raw_data;
  u32 pointer_to_relocations;
  u32 pointer_to_linenumbers;
  u16 number_of_relocations;
  u16 number_of_linenumbers;
  u32 characteristics;
};

// A base relocation block: page RVA, block size, then u16 entries
// (type << 12 | offset); type 0 entries are padding and change nothing.
struct PACKED pe_base_relocation_block {
  u32 page_rva;
  u32 block_size;
  // Two entries make the smallest 4-byte-aligned block. block_size counts the 8-byte header plus
  // all entries, so the entry count is (block_size - 8) / 2; for example, 12 gives 2.
  u16 entries[2];
};

static_assert(sizeof(mz_header) == 0x40);
static_assert(sizeof(coff_file_header) == 20);
// The 96 bytes of fixed fields plus 16 directories of 8 bytes each give 224.
static_assert(sizeof(pe32_optional_header) == 224);
static_assert(__builtin_offsetof(pe32_optional_header, address_of_entry_point) == 16);
static_assert(__builtin_offsetof(pe32_optional_header, image_base) == 28);
static_assert(__builtin_offsetof(pe32_optional_header, size_of_image) == 56);
static_assert(__builtin_offsetof(pe32_optional_header, subsystem) == 68);
static_assert(__builtin_offsetof(pe32_optional_header, data_directory) == 96);
static_assert(sizeof(pe_section_header) == 40);
static_assert(sizeof(pe_base_relocation_block) == 12);
