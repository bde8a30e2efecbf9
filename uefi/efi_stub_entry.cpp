/*
 * Carries a UEFI boot from entry to kernel hand-over: parse options, allocate and fill the kernel
 * buffer, protect its text, load the initrd, then record secure-boot, seed, TPM log, graphics and
 * option ROM data before leaving boot services and jumping. Failures before ExitBootServices log
 * and end the image through the firmware's Exit; later ones stop the processor.
 */
#include "uefi/efi_stub_entry.h"

#include "image/build_constants.h"
#include "extract/halt.h"
#include "extract/memory.h"
#include "extract/param_block.h"
#include "extract/unpack_payload.h"
#include "uefi/efi_aligned_slot.h"
#include "uefi/efi_e820.h"
#include "uefi/efi_exit_boot.h"
#include "uefi/efi_gop.h"
#include "uefi/efi_initrd.h"
#include "uefi/efi_log.h"
#include "uefi/efi_memory_map.h"
#include "uefi/efi_options.h"
#include "uefi/efi_pci_option_roms.h"
#include "uefi/efi_random_seed.h"
#include "uefi/efi_secure_boot.h"
#include "uefi/efi_text_protection.h"
#include "uefi/efi_tpm_event_log.h"
#include "uefi/option_flags.h"
#include "uefi/types/graphics_output.h"
#include "uefi/efi_road_ends.h"
#include "uefi/efi_uga.h"
#include "uefi/stub_globals.h"

namespace {
constexpr u32 ALT_MEM_K = 0x8000;
constexpr u32 INITRD_HARD_LIMIT = 0xffffffff;

[[noreturn]] void fail(efi_handle image, efi_status status) {
  efi_log(STUB_LOG_ERROR "ERROR: efi_stub_entry() failed!\n");
  efi_leave_with_status(image, status);
}

u32 kernel_buffer_size() {
  const build_constants& c = image_build_constants;
  // Rounds the larger of the two build sizes up to a multiple of EFI_KERNEL_SIZE_GRANULE:
  // 0x1234567 becomes 0x1236000.
  const u32 larger = c.build_init_size > c.payload_output_length ? c.build_init_size
                                                                 : c.payload_output_length;
  return (larger + EFI_KERNEL_SIZE_GRANULE - 1) & ~(EFI_KERNEL_SIZE_GRANULE - 1);
}

void take_initrd(boot_params* block, const efi_initrd_record* record) {
  // No initrd or an empty one leaves the loader's ramdisk fields untouched; otherwise only the
  // 32-bit start and length are kept, with the extended halves zeroed.
  if (!record || record->length == 0) return;
  block->hdr.ramdisk_image = record->start;
  block->ext_ramdisk_image = 0;
  block->hdr.ramdisk_size = record->length;
  block->ext_ramdisk_size = 0;
}

void set_up_graphics(boot_params* block) {
  // efi_setup_uga leaves the block untouched when it finds no usable UGA, so this zeroing is what
  // remains then.
  memset(&block->screen_info, 0, sizeof block->screen_info);
  u32 size = 0;
  // A size query with no buffer: only EFI_BUFFER_TOO_SMALL means GOP handles exist, and any other
  // final status falls back to UGA.
  efi_status status = stub_boot_services()->LocateHandle(
      ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_BUFFER_TOO_SMALL)
    status = efi_configure_gop(&block->screen_info, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
  if (status != EFI_SUCCESS) efi_setup_uga(&block->screen_info);
}

// Allocates the e820 extension node ahead of the exit, when the map is
// large enough to need one: nothing can be allocated afterwards.
efi_status reserve_e820_extension(setup_data_node** node, u32* size) {
  efi_memory_map_snapshot* probe = nullptr;
  efi_status status = efi_snapshot_memory_map(&probe, false);
  if (status != EFI_SUCCESS) return status;
  const u32 descriptors = efi_snapshot_count(probe);
  // Only a map with more descriptors than EFI_E820_EXTENSION_THRESHOLD needs the node; otherwise
  // *node and *size keep the caller's null and zero.
  if (descriptors > EFI_E820_EXTENSION_THRESHOLD) {
    *size = efi_e820_extension_size(descriptors - EFI_E820_EXTENSION_THRESHOLD);
    status = stub_boot_services()->AllocatePool(EfiLoaderData, *size, reinterpret_cast<void**>(node));
    // Reset so no size describes an unallocated node; the failing status still reaches the caller.
    if (status != EFI_SUCCESS) *size = 0;
  }
  stub_boot_services()->FreePool(probe);
  return status;
}

// The exit step. Returns only for failures found before the first
// ExitBootServices call; later failures stop the processor, since neither
// the console nor Exit may exist any more.
efi_status exit_boot(efi_handle image, boot_params* block, u32 entry) {
  efi_exit_context context = {reinterpret_cast<uintptr_t>(block),
                              reinterpret_cast<uintptr_t>(&block->efi_info), 0};
  setup_data_node* extension = nullptr;
  u32 extension_size = 0;
  efi_status status = reserve_e820_extension(&extension, &extension_size);
  if (status != EFI_SUCCESS) return status;

  status = efi_leave_boot_services(image, &context, efi_record_memory_map);
  if (status != EFI_SUCCESS) {
    // Once ExitBootServices has been called, returning would lead to logging and Exit that no
    // longer exist.
    if (context.exit_called) efi_stop_after_exit(status);
    return status;
  }
  block->alt_mem_k = ALT_MEM_K;
  // Uses the node allocated before the exit, since no pool can be allocated now.
  status = efi_convert_to_e820(block, extension, extension_size);
  if (status != EFI_SUCCESS) efi_stop_after_exit(status);
  efi_jump_to_kernel(entry, block);
}
}  // namespace

void efi_leave_with_status(efi_handle image, efi_status status) {
  stub_boot_services()->Exit(image, status, 0, nullptr);
  // A firmware whose Exit comes back: there is nowhere sound to go.
  halt_forever();
}

void efi_decompress_error_report(const char* message) {
  efi_log(STUB_LOG_WARNING "WARNING: Decompression failed: %s\n", message);
}

void efi_stub_entry(efi_handle image, efi_system_table* system_table, boot_params* block) {
  // Stored first so that the helpers below reach the block and system table through these globals.
  param_block_ptr = block;
  stub_system_table = system_table;
  if (!efi_system_table_signature_ok(system_table)) efi_leave_with_status(image, EFI_INVALID_PARAMETER);

  // Status unchecked: efi_protect_kernel_text skips protection when memory_attribute_protocol is
  // null.
  stub_boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                       reinterpret_cast<void**>(&memory_attribute_protocol));

  efi_status status =
      efi_scan_options(reinterpret_cast<const char*>(static_cast<uintptr_t>(block->hdr.cmd_line_ptr)));
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to parse options\n");
    fail(image, status);
  }
  // Only a positive request sets the flag; -1 and 0 leave xloadflags as the loader set them.
  if (mem_encrypt_request > 0) block->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

  const u32 buffer_size = kernel_buffer_size();
  u32 buffer = 0;
  // A 2 MiB aligned code region between EFI_KERNEL_LOWEST and EFI_KERNEL_HIGHEST.
  status = efi_alloc_aligned_slot(buffer_size, EFI_KERNEL_ALIGNMENT, &buffer, 0, EfiLoaderCode,
                                  EFI_KERNEL_LOWEST, EFI_KERNEL_HIGHEST);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to decompress kernel\n");
    fail(image, status);
  }

  // The result is the kernel entry's offset within buffer, later added to buffer for the jump.
  const u32 entry_offset = unpack_payload(reinterpret_cast<u8*>(static_cast<uintptr_t>(buffer)),
                                          LINK_PHYS_BASE, efi_decompress_error_report, 0);
  if (entry_offset == UNPACK_FAILED) {
    efi_release_pages(buffer_size, buffer);
    efi_log(STUB_LOG_ERROR "ERROR: Failed to decompress kernel\n");
    fail(image, EFI_LOAD_ERROR);
  }

  status = efi_protect_kernel_text(buffer, image_build_constants.payload_text_length);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to decompress kernel\n");
    fail(image, status);
  }

  efi_initrd_record* initrd = nullptr;
  status = efi_fetch_initrd(stub_loaded_image, block->hdr.initrd_addr_max, INITRD_HARD_LIMIT, &initrd);
  if (status != EFI_SUCCESS) fail(image, status);
  take_initrd(block, initrd);

  // A nonzero secure_boot from the loader wins over the firmware query.
  if (block->secure_boot == 0) block->secure_boot = static_cast<u8>(efi_secure_boot_state());
  efi_publish_random_seed();
  efi_publish_tpm_event_log();
  set_up_graphics(block);
  efi_add_pci_option_roms(block);

  // exit_boot comes back only with a status from before ExitBootServices, so the lines after it
  // run only on failure.
  status = exit_boot(image, block, buffer + entry_offset);
  efi_log(STUB_LOG_ERROR "ERROR: exit_boot() failed!\n");
  fail(image, status);
}
