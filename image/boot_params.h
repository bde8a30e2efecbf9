/*
 * Declares the layouts as plain packed structs, with named pad arrays for the gaps, so each
 * field's offset follows only from the sizes of the fields before it. The static_asserts after the
 * declarations pin sizes and offsets, so adding, removing or resizing a member anywhere fails the
 * build instead of silently shifting everything after it. setup_header's offsets are written as
 * image file offsets. These equal its offsets inside boot_params because hdr sits at 0x1f1 in
 * both. setup_data_node and pci_rom_node share their first 16 bytes: next, type and len.
 */
#pragma once
// The 4096-byte boot parameter block handed to the payload kernel in ESI, and
// its parts: screen_info, efi_info, the e820 table, setup_data nodes and the
// setup header (boot protocol 2.15), which also sits at file offset 0x1f1 of
// the image. Every layout is packed little-endian and checked below.
#include "image/types.h"

// PACKED matters here: fb_capabilities at 0x36 and fb_base_hi at 0x3a are u32 fields at offsets
// that are not multiples of 4. Natural alignment would pad before them and break the 64-byte size
// checked below.
struct PACKED screen_info {
  u8 cursor_x;            // 0x00
  u8 cursor_y;            // 0x01
  u16 ext_mem_k;          // 0x02
  u16 video_page;         // 0x04
  u8 video_mode;          // 0x06
  u8 video_cols;          // 0x07
  u8 flags;               // 0x08
  u8 unused2;             // 0x09
  u16 video_ega_bx;       // 0x0a
  u16 unused3;            // 0x0c
  u8 video_lines;         // 0x0e
  u8 video_type;          // 0x0f
  u16 video_points;       // 0x10
  u16 fb_width;           // 0x12
  u16 fb_height;          // 0x14
  u16 fb_depth;           // 0x16
  u32 fb_base;            // 0x18
  u32 fb_size;            // 0x1c
  u16 cl_magic;           // 0x20
  u16 cl_offset;          // 0x22
  u16 fb_line_length;     // 0x24
  u8 red_bits;            // 0x26
  u8 red_shift;           // 0x27
  u8 green_bits;          // 0x28
  u8 green_shift;         // 0x29
  u8 blue_bits;           // 0x2a
  u8 blue_shift;          // 0x2b
  u8 reserved_bits;       // 0x2c
  u8 reserved_shift;      // 0x2d
  u16 vesapm_seg;         // 0x2e
  u16 vesapm_off;         // 0x30
  u16 fb_pages;           // 0x32
  u16 vesa_attributes;    // 0x34
  u32 fb_capabilities;    // 0x36
  u32 fb_base_hi;         // 0x3a
  // Two bytes from 0x3e bring the struct to exactly 0x40 = 64 bytes, so screen_info fills
  // boot_params up to apm_bios_info at 0x040.
  u8 reserved[2];         // 0x3e
};

constexpr u8 VIDEO_TYPE_EFI = 0x70;
constexpr u8 VIDEO_MODE_MONOCHROME = 7;
constexpr u32 FB_CAP_GOP = 0x1;
constexpr u32 FB_CAP_64BIT_BASE = 0x2;

// Eight four-byte fields, 32 bytes in all, filling 0x1c0 to 0x1e0 of boot_params, where alt_mem_k
// starts.
struct PACKED efi_info {
  // Four characters with no room for a terminating NUL, so the field must be compared as four
  // bytes, not as a C string.
  char firmware_signature[4];  // "EL32" or "EL64"
  u32 system_table;
  u32 descriptor_size;
  u32 descriptor_version;
  u32 memory_map;
  u32 memory_map_size;
  u32 system_table_hi;
  u32 memory_map_hi;
};

// e820 entry types.
enum : u32 {
  E820_RAM = 1,
  E820_RESERVED = 2,
  E820_ACPI = 3,
  E820_NVS = 4,
  E820_UNUSABLE = 5,
  E820_PMEM = 7,
};

// 20 bytes per entry. Without PACKED, the u64 members would round the size up to 24, and 128
// entries would take 3072 bytes instead of 2560, pushing pad7 and eddbuf off their checked
// offsets.
struct PACKED e820_entry {
  u64 base;
  u64 length;
  u32 type;
};

// 128 entries of 20 bytes = 2560 = 0xa00 bytes, so e820_table runs from 0x2d0 up to 0xcd0, where
// pad7 begins.
constexpr u32 E820_TABLE_ENTRIES = 128;

// A 16-byte header whose len counts the bytes after it, as pci_rom_node's len shows. data[] adds
// nothing to sizeof, so the payload starts at offset 16; next is 64 bits wide whatever the build's
// pointer size.
struct PACKED setup_data_node {
  u64 next;
  u32 type;
  u32 len;
  u8 data[];
};

enum : u32 {
  SETUP_E820_EXT = 1,
  SETUP_PCI = 3,
};

// A setup_data node of type SETUP_PCI: one PCI function's option ROM.
struct PACKED pci_rom_node {
  u64 next;
  u32 type;
  u32 len;                // rom_length + the 28 bytes of fields after the header
  u16 vendor;
  u16 devid;
  u64 rom_length;
  u32 segment_number;
  u32 bus_number;
  u32 device_number;
  u32 function_number;
  // Starts at offset 44, the struct's whole sizeof. Since len is rom_length + 28 and the fields
  // after the header take those 28 bytes, rom_image holds rom_length bytes.
  u8 rom_image[];
};

// The offsets in the comments are image file offsets; a field's offset inside the struct is that
// value minus 0x1f1. So root_flags at 0x1f2 sits at struct offset 1, a u16 at an odd address,
// which only PACKED allows.
struct PACKED setup_header {
  u8 setup_sects;              // 0x1f1
  u16 root_flags;              // 0x1f2
  u32 syssize;                 // 0x1f4
  u16 ram_size;                // 0x1f8
  u16 vid_mode;                // 0x1fa
  u16 root_dev;                // 0x1fc
  u16 boot_flag;               // 0x1fe
  u16 jump;                    // 0x200
  u32 header;                  // 0x202
  u16 version;                 // 0x206
  u32 realmode_swtch;          // 0x208
  u16 start_sys_seg;           // 0x20c
  u16 kernel_version;          // 0x20e
  u8 type_of_loader;           // 0x210
  u8 loadflags;                // 0x211
  u16 setup_move_size;         // 0x212
  u32 code32_start;            // 0x214
  u32 ramdisk_image;           // 0x218
  u32 ramdisk_size;            // 0x21c
  u32 bootsect_kludge;         // 0x220
  u16 heap_end_ptr;            // 0x224
  u8 ext_loader_ver;           // 0x226
  u8 ext_loader_type;          // 0x227
  u32 cmd_line_ptr;            // 0x228
  u32 initrd_addr_max;         // 0x22c
  u32 kernel_alignment;        // 0x230
  u8 relocatable_kernel;       // 0x234
  u8 min_alignment;            // 0x235
  u16 xloadflags;              // 0x236
  u32 cmdline_size;            // 0x238
  u32 hardware_subarch;        // 0x23c
  u64 hardware_subarch_data;   // 0x240
  u32 payload_offset;          // 0x248
  u32 payload_length;          // 0x24c
  u64 setup_data;              // 0x250
  u64 pref_address;            // 0x258
  u32 init_size;               // 0x260
  u32 handover_offset;         // 0x264
  u32 kernel_info_offset;      // 0x268
};

constexpr u16 BOOT_FLAG_MAGIC = 0xAA55;
constexpr u32 HDRS_MAGIC = 0x53726448;  // "HdrS"
constexpr u16 BOOT_PROTOCOL_VERSION = 0x020f;
constexpr u8 KASLR_FLAG = 0x02;
constexpr u16 XLF_MEM_ENCRYPTION = 0x80;

// The padN arrays cover bytes that have no named field here and keep every later offset explicit.
// Together, all members must add up to exactly BOOT_PARAMS_SIZE, as asserted below.
struct PACKED boot_params {
  struct screen_info screen_info;      // 0x000
  u8 apm_bios_info[20];                // 0x040
  u8 pad1[4];                          // 0x054
  u64 tboot_addr;                      // 0x058
  u8 ist_info[16];                     // 0x060
  u64 acpi_rsdp_addr;                  // 0x070
  u8 pad2[8];                          // 0x078
  u8 hd0_info[16];                     // 0x080
  u8 hd1_info[16];                     // 0x090
  u8 sys_desc_table[16];               // 0x0a0
  u8 olpc_ofw_header[16];              // 0x0b0
  u32 ext_ramdisk_image;               // 0x0c0
  u32 ext_ramdisk_size;                // 0x0c4
  u32 ext_cmd_line_ptr;                // 0x0c8
  // 0x0cc + 112 (0x70) = 0x13c, where cc_blob_address starts.
  u8 pad3[112];                        // 0x0cc
  u32 cc_blob_address;                 // 0x13c
  u8 edid_info[128];                   // 0x140
  struct efi_info efi_info;            // 0x1c0
  u32 alt_mem_k;                       // 0x1e0
  u32 scratch;                         // 0x1e4
  u8 e820_entries;                     // 0x1e8
  u8 eddbuf_entries;                   // 0x1e9
  u8 edd_mbr_sig_buf_entries;          // 0x1ea
  u8 kbd_status;                       // 0x1eb
  u8 secure_boot;                      // 0x1ec
  u8 pad4[2];                          // 0x1ed
  u8 sentinel;                         // 0x1ef
  u8 pad5[1];                          // 0x1f0
  // The 123-byte header ends at 0x1f1 + 0x7b = 0x26c, where pad6 starts; its 36 bytes then reach
  // 0x290.
  struct setup_header hdr;             // 0x1f1
  u8 pad6[36];                         // 0x26c
  // 16 four-byte words = 64 = 0x40 bytes, ending at 0x2d0, where e820_table begins.
  u32 edd_mbr_sig_buffer[16];          // 0x290
  struct e820_entry e820_table[E820_TABLE_ENTRIES];  // 0x2d0
  u8 pad7[48];                         // 0xcd0
  u8 eddbuf[492];                      // 0xd00
  // eddbuf's 492 bytes run from 0xd00 to 0xeec, and 0xeec + 276 (0x114) = 0x1000, the 4096 bytes
  // asserted below.
  u8 pad8[276];                        // 0xeec
};

constexpr u32 BOOT_PARAMS_SIZE = 4096;

// ---- layout checks ---------------------------------------------------------
#define CHECK_AT(type, field, off) \
  static_assert(__builtin_offsetof(type, field) == (off), #type "." #field)

static_assert(sizeof(screen_info) == 64);
CHECK_AT(screen_info, cursor_x, 0x00);
CHECK_AT(screen_info, cursor_y, 0x01);
CHECK_AT(screen_info, video_mode, 0x06);
CHECK_AT(screen_info, video_cols, 0x07);
CHECK_AT(screen_info, video_lines, 0x0e);
CHECK_AT(screen_info, video_type, 0x0f);
CHECK_AT(screen_info, fb_width, 0x12);
CHECK_AT(screen_info, fb_height, 0x14);
CHECK_AT(screen_info, fb_depth, 0x16);
CHECK_AT(screen_info, fb_base, 0x18);
CHECK_AT(screen_info, fb_size, 0x1c);
CHECK_AT(screen_info, fb_line_length, 0x24);
CHECK_AT(screen_info, red_bits, 0x26);
CHECK_AT(screen_info, red_shift, 0x27);
CHECK_AT(screen_info, green_bits, 0x28);
CHECK_AT(screen_info, green_shift, 0x29);
CHECK_AT(screen_info, blue_bits, 0x2a);
CHECK_AT(screen_info, blue_shift, 0x2b);
CHECK_AT(screen_info, reserved_bits, 0x2c);
CHECK_AT(screen_info, reserved_shift, 0x2d);
CHECK_AT(screen_info, fb_pages, 0x32);
CHECK_AT(screen_info, fb_capabilities, 0x36);
CHECK_AT(screen_info, fb_base_hi, 0x3a);

static_assert(sizeof(efi_info) == 32);
static_assert(sizeof(e820_entry) == 20);
CHECK_AT(e820_entry, base, 0);
CHECK_AT(e820_entry, length, 8);
CHECK_AT(e820_entry, type, 16);
// Equal sizeof and data offset confirm that the flexible array member adds no bytes to the header.
static_assert(sizeof(setup_data_node) == 16);
CHECK_AT(setup_data_node, next, 0);
CHECK_AT(setup_data_node, type, 8);
CHECK_AT(setup_data_node, len, 12);
CHECK_AT(setup_data_node, data, 16);
// 44 = the 16-byte shared header + 28 bytes of PCI fields, the constant in len.
static_assert(sizeof(pci_rom_node) == 44);
CHECK_AT(pci_rom_node, type, 8);
CHECK_AT(pci_rom_node, len, 12);
CHECK_AT(pci_rom_node, vendor, 16);
CHECK_AT(pci_rom_node, devid, 18);
CHECK_AT(pci_rom_node, rom_length, 20);
CHECK_AT(pci_rom_node, segment_number, 28);
CHECK_AT(pci_rom_node, bus_number, 32);
CHECK_AT(pci_rom_node, device_number, 36);
CHECK_AT(pci_rom_node, function_number, 40);
CHECK_AT(pci_rom_node, rom_image, 44);

// 0x26c - 0x1f1 = 0x7b = 123: the header spans file offsets 0x1f1 up to 0x26c.
static_assert(sizeof(setup_header) == 123);
// Takes file offsets as written in setup_header's comments and subtracts 0x1f1; for example,
// syssize at 0x1f4 must be at struct offset 3.
#define CHECK_HDR(field, off) CHECK_AT(setup_header, field, (off) - 0x1f1)
CHECK_HDR(setup_sects, 0x1f1);
CHECK_HDR(root_flags, 0x1f2);
CHECK_HDR(syssize, 0x1f4);
CHECK_HDR(ram_size, 0x1f8);
CHECK_HDR(vid_mode, 0x1fa);
CHECK_HDR(root_dev, 0x1fc);
CHECK_HDR(boot_flag, 0x1fe);
CHECK_HDR(jump, 0x200);
CHECK_HDR(header, 0x202);
CHECK_HDR(version, 0x206);
CHECK_HDR(realmode_swtch, 0x208);
CHECK_HDR(start_sys_seg, 0x20c);
CHECK_HDR(kernel_version, 0x20e);
CHECK_HDR(type_of_loader, 0x210);
CHECK_HDR(loadflags, 0x211);
CHECK_HDR(setup_move_size, 0x212);
CHECK_HDR(code32_start, 0x214);
CHECK_HDR(ramdisk_image, 0x218);
CHECK_HDR(ramdisk_size, 0x21c);
CHECK_HDR(bootsect_kludge, 0x220);
CHECK_HDR(heap_end_ptr, 0x224);
CHECK_HDR(ext_loader_ver, 0x226);
CHECK_HDR(ext_loader_type, 0x227);
CHECK_HDR(cmd_line_ptr, 0x228);
CHECK_HDR(initrd_addr_max, 0x22c);
CHECK_HDR(kernel_alignment, 0x230);
CHECK_HDR(relocatable_kernel, 0x234);
CHECK_HDR(min_alignment, 0x235);
CHECK_HDR(xloadflags, 0x236);
CHECK_HDR(cmdline_size, 0x238);
CHECK_HDR(hardware_subarch, 0x23c);
CHECK_HDR(hardware_subarch_data, 0x240);
CHECK_HDR(payload_offset, 0x248);
CHECK_HDR(payload_length, 0x24c);
CHECK_HDR(setup_data, 0x250);
CHECK_HDR(pref_address, 0x258);
CHECK_HDR(init_size, 0x260);
CHECK_HDR(handover_offset, 0x264);
CHECK_HDR(kernel_info_offset, 0x268);
#undef CHECK_HDR

static_assert(sizeof(boot_params) == BOOT_PARAMS_SIZE);
CHECK_AT(boot_params, screen_info, 0x000);
CHECK_AT(boot_params, apm_bios_info, 0x040);
CHECK_AT(boot_params, tboot_addr, 0x058);
CHECK_AT(boot_params, ist_info, 0x060);
CHECK_AT(boot_params, acpi_rsdp_addr, 0x070);
CHECK_AT(boot_params, hd0_info, 0x080);
CHECK_AT(boot_params, hd1_info, 0x090);
CHECK_AT(boot_params, sys_desc_table, 0x0a0);
CHECK_AT(boot_params, olpc_ofw_header, 0x0b0);
CHECK_AT(boot_params, ext_ramdisk_image, 0x0c0);
CHECK_AT(boot_params, ext_ramdisk_size, 0x0c4);
CHECK_AT(boot_params, ext_cmd_line_ptr, 0x0c8);
CHECK_AT(boot_params, cc_blob_address, 0x13c);
CHECK_AT(boot_params, edid_info, 0x140);
CHECK_AT(boot_params, efi_info, 0x1c0);
// __builtin_offsetof accepts a nested member path, so efi_info's fields are checked at their
// absolute offsets, such as system_table at 0x1c0 + 4 = 0x1c4.
CHECK_AT(boot_params, efi_info.system_table, 0x1c4);
CHECK_AT(boot_params, efi_info.descriptor_size, 0x1c8);
CHECK_AT(boot_params, efi_info.descriptor_version, 0x1cc);
CHECK_AT(boot_params, efi_info.memory_map, 0x1d0);
CHECK_AT(boot_params, efi_info.memory_map_size, 0x1d4);
CHECK_AT(boot_params, efi_info.system_table_hi, 0x1d8);
CHECK_AT(boot_params, efi_info.memory_map_hi, 0x1dc);
CHECK_AT(boot_params, alt_mem_k, 0x1e0);
CHECK_AT(boot_params, scratch, 0x1e4);
CHECK_AT(boot_params, e820_entries, 0x1e8);
CHECK_AT(boot_params, eddbuf_entries, 0x1e9);
CHECK_AT(boot_params, edd_mbr_sig_buf_entries, 0x1ea);
CHECK_AT(boot_params, kbd_status, 0x1eb);
CHECK_AT(boot_params, secure_boot, 0x1ec);
CHECK_AT(boot_params, sentinel, 0x1ef);
CHECK_AT(boot_params, hdr, 0x1f1);
CHECK_AT(boot_params, edd_mbr_sig_buffer, 0x290);
CHECK_AT(boot_params, e820_table, 0x2d0);
CHECK_AT(boot_params, eddbuf, 0xd00);
#undef CHECK_AT
