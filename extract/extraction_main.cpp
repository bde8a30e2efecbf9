/*
 * Runs the legacy road's steps in a fixed order. It publishes the boot parameter block, clears the
 * KASLR load flag, records a mem_encrypt request and scrubs the block when the loader's sentinel
 * is set. It then configures the text console from screen_info and stores the ACPI root address.
 * fatal_error shows nothing before console_setup, so the buffer checks and extraction follow it.
 * The heap bounds are set from core_heap_area before unpack_payload, which gets fatal_error as its
 * error callback and the heap limit.
 */
#include "extract/extraction_main.h"

#include "extract/acpi_root.h"
#include "image/build_constants.h"
#include "extract/cmdline.h"
#include "extract/console.h"
#include "extract/heap.h"
#include "extract/memory.h"
#include "extract/param_block.h"
#include "extract/unpack_payload.h"

// Each row holds a field's byte offset and size within boot_params, so scrub can copy it as raw
// bytes.
#define RANGE_OF(field) {__builtin_offsetof(boot_params, field), sizeof(boot_params::field)}

// Walked in this order; the rows do not overlap.
const preserved_range param_block_preserved[PRESERVED_RANGES] = {
    RANGE_OF(screen_info),
    RANGE_OF(apm_bios_info),
    RANGE_OF(tboot_addr),
    RANGE_OF(ist_info),
    RANGE_OF(hd0_info),
    RANGE_OF(hd1_info),
    RANGE_OF(sys_desc_table),
    RANGE_OF(olpc_ofw_header),
    RANGE_OF(efi_info),
    RANGE_OF(alt_mem_k),
    RANGE_OF(scratch),
    RANGE_OF(e820_entries),
    RANGE_OF(eddbuf_entries),
    RANGE_OF(edd_mbr_sig_buf_entries),
    RANGE_OF(edd_mbr_sig_buffer),
    RANGE_OF(secure_boot),
    RANGE_OF(hdr),
    RANGE_OF(e820_table),
    RANGE_OF(eddbuf),
    RANGE_OF(cc_blob_address),
};
#undef RANGE_OF

u8 param_block_scrub_buffer[BOOT_PARAMS_SIZE];

namespace {

constexpr u32 OUTPUT_ALIGNMENT_MASK = 0x1fff;
constexpr u32 HEAP_BASE_CEILING = 0x37ffffff;
constexpr u16 MONO_INDEX_PORT = 0x3b4;
constexpr u32 MONO_TEXT_BASE = 0xb0000;
constexpr u16 COLOUR_INDEX_PORT = 0x3d4;
constexpr u32 COLOUR_TEXT_BASE = 0xb8000;

// Only the first occurrence of each word counts: the later one wins.
void record_encryption_request(boot_params* block) {
  int on = boot_cmdline_flag("mem_encrypt=on");
  int off = boot_cmdline_flag("mem_encrypt=off");
  if (on > off) block->hdr.xloadflags |= XLF_MEM_ENCRYPTION;
}

// A loader that set the sentinel did not clear the block before filling
// it: everything it cannot have meant to pass on becomes 0.
void scrub(boot_params* block) {
  u8* saved = param_block_scrub_buffer;
  u8* bytes = reinterpret_cast<u8*>(block);
  // The buffer is cleared before the copies and then written back whole, so every byte outside the
  // listed ranges ends as 0.
  memset(saved, 0, BOOT_PARAMS_SIZE);
  for (const preserved_range& range : param_block_preserved)
    memcpy(saved + range.offset, bytes + range.offset, range.length);
  memcpy(bytes, saved, BOOT_PARAMS_SIZE);
}

void console_setup(const screen_info& screen) {
  bool mono = screen.video_mode == VIDEO_MODE_MONOCHROME;
  // Monochrome mode gets the 0x3b4 CRTC and 0xb0000 text memory; every other mode gets the colour
  // pair.
  vga_index_port = mono ? MONO_INDEX_PORT : COLOUR_INDEX_PORT;
  vga_text_base = mono ? MONO_TEXT_BASE : COLOUR_TEXT_BASE;
  console_lines = screen.video_lines;
  console_cols = screen.video_cols;
  port_accessors.read8 = port_read8;
  port_accessors.write8 = port_write8;
  port_accessors.write16 = port_write16;
}

}  // namespace

extern "C" u32 extraction_main(boot_params* block, u32 output) {
  param_block_ptr = block;
  block->hdr.loadflags &= static_cast<u8>(~KASLR_FLAG);
  record_encryption_request(block);
  if (block->sentinel) scrub(block);
  console_setup(block->screen_info);
  block->acpi_rsdp_addr = acpi_root_locate();

  core_heap_base = static_cast<u32>(reinterpret_cast<uintptr_t>(core_heap_area));
  core_heap_limit = core_heap_base + CORE_HEAP_AREA_SIZE;
  // The output must lie on an 8 KiB boundary. 0x1000000 passes, while 0x1001000 halts.
  if (output & OUTPUT_ALIGNMENT_MASK) fatal_error("Destination physical address inappropriately aligned");
  if (core_heap_base > HEAP_BASE_CEILING) fatal_error("Destination address too large");

  u32 offset = unpack_payload(reinterpret_cast<u8*>(static_cast<uintptr_t>(output)), LINK_PHYS_BASE,
                              fatal_error, core_heap_limit);
  if (offset == UNPACK_FAILED) fatal_error("Not enough core heap to decompress the kernel");
  // unpack_payload's offset is relative to output.
  return output + offset;
}
