/*
 * Builds the tables of fields that imginfo prints, and reads those fields back from an image. Each
 * table entry gets its offset and width from offsetof and sizeof on the packed structures.
 * read_fields walks one table. It reads each numeric field as a little-endian integer through
 * read_le at base plus offset, and copies each text field as characters. Both paths check the
 * range with fits first and throw tool_error for a read past the end.
 */
#include "tools/layout_fields.h"

// FIELD turns the member's name into a string and takes its offset and width from the type itself,
// so reordering or resizing a member updates the table with it; is_text keeps its default of
// false.
#define FIELD(type, f) layout_field{#f, uint32_t(__builtin_offsetof(type, f)), uint32_t(sizeof(type::f))}
#define HDR(f) FIELD(setup_header, f)
#define SCREEN(f) FIELD(screen_info, f)
#define EFI(f) FIELD(efi_info, f)
#define BLOCK(f) FIELD(boot_params, f)

const std::vector<layout_field> setup_header_fields = {
    HDR(setup_sects),      HDR(root_flags),         HDR(syssize),
    HDR(ram_size),         HDR(vid_mode),           HDR(root_dev),
    HDR(boot_flag),        HDR(jump),               HDR(header),
    HDR(version),          HDR(realmode_swtch),     HDR(start_sys_seg),
    HDR(kernel_version),   HDR(type_of_loader),     HDR(loadflags),
    HDR(setup_move_size),  HDR(code32_start),       HDR(ramdisk_image),
    HDR(ramdisk_size),     HDR(bootsect_kludge),    HDR(heap_end_ptr),
    HDR(ext_loader_ver),   HDR(ext_loader_type),    HDR(cmd_line_ptr),
    HDR(initrd_addr_max),  HDR(kernel_alignment),   HDR(relocatable_kernel),
    HDR(min_alignment),    HDR(xloadflags),         HDR(cmdline_size),
    HDR(hardware_subarch), HDR(hardware_subarch_data), HDR(payload_offset),
    HDR(payload_length),   HDR(setup_data),         HDR(pref_address),
    HDR(init_size),        HDR(handover_offset),    HDR(kernel_info_offset),
};

const std::vector<layout_field> screen_info_fields = {
    SCREEN(cursor_x),       SCREEN(cursor_y),      SCREEN(ext_mem_k),      SCREEN(video_page),
    SCREEN(video_mode),     SCREEN(video_cols),    SCREEN(flags),          SCREEN(video_ega_bx),
    SCREEN(video_lines),    SCREEN(video_type),    SCREEN(video_points),   SCREEN(fb_width),
    SCREEN(fb_height),      SCREEN(fb_depth),      SCREEN(fb_base),        SCREEN(fb_size),
    SCREEN(cl_magic),       SCREEN(cl_offset),     SCREEN(fb_line_length), SCREEN(red_bits),
    SCREEN(red_shift),      SCREEN(green_bits),    SCREEN(green_shift),    SCREEN(blue_bits),
    SCREEN(blue_shift),     SCREEN(reserved_bits), SCREEN(reserved_shift), SCREEN(vesapm_seg),
    SCREEN(vesapm_off),     SCREEN(fb_pages),      SCREEN(vesa_attributes), SCREEN(fb_capabilities),
    SCREEN(fb_base_hi),
};

// The signature is the one entry written by hand, so that it can be marked as text; this assertion
// ties its hard-coded offset 0 to the structure.
static_assert(__builtin_offsetof(efi_info, firmware_signature) == 0);
const std::vector<layout_field> efi_info_fields = {
    {"firmware_signature", 0, sizeof(efi_info::firmware_signature), true}, EFI(system_table),    EFI(descriptor_size), EFI(descriptor_version),
    EFI(memory_map),         EFI(memory_map_size), EFI(system_table_hi), EFI(memory_map_hi),
};

const std::vector<layout_field> param_block_fields = {
    BLOCK(tboot_addr),       BLOCK(acpi_rsdp_addr),    BLOCK(ext_ramdisk_image),       BLOCK(ext_ramdisk_size),
    BLOCK(ext_cmd_line_ptr), BLOCK(cc_blob_address),   BLOCK(alt_mem_k),               BLOCK(scratch),
    BLOCK(e820_entries),     BLOCK(eddbuf_entries),    BLOCK(edd_mbr_sig_buf_entries), BLOCK(kbd_status),
    BLOCK(secure_boot),      BLOCK(sentinel),
};

// The offset is tested first and then a subtraction is used, so offset + size can never overflow.
// For a 16-byte file, offset 12 with size 8 gives 16 - 12 = 4 < 8, which is false; offset 20
// already fails the first test.
bool fits(const bytes& data, uint64_t offset, uint64_t size) {
  return offset <= data.size() && data.size() - offset >= size;
}

uint64_t read_le(const bytes& data, size_t offset, uint32_t size) {
  // A field wider than 8 bytes would shift bytes past bit 63, so it is refused rather than read.
  if (size > sizeof(uint64_t)) throw tool_error("a field of " + std::to_string(size) + " bytes is no number");
  if (!fits(data, offset, size)) throw tool_error("read past the end of the file");
  uint64_t value = 0;
  // Byte i lands in bits 8i to 8i+7: the bytes 34 12 with size 2 give 0x1234.
  for (uint32_t i = 0; i < size; ++i) value |= uint64_t(data[offset + i]) << (8 * i);
  return value;
}

report_node read_fields(const bytes& data, size_t base, const std::vector<layout_field>& fields) {
  report_node out;
  for (const layout_field& f : fields) {
    if (!f.is_text) {
      out.add(f.name, read_le(data, base + f.offset, f.size));
      continue;
    }
    if (!fits(data, base + f.offset, f.size)) throw tool_error("read past the end of the file");
    // Exactly f.size bytes are copied, zeros included; c_str then supplies a terminating zero,
    // even for a field that has none of its own.
    std::string text(reinterpret_cast<const char*>(data.data() + base + f.offset), f.size);
    out.add(f.name, report_node::of_text(text.c_str()));
  }
  return out;
}
