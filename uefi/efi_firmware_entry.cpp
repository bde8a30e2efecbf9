/*
 * Firmware entry point: it clears the zero-initialised data, records the system table, checks the
 * table's signature and fetches the loaded image protocol. It then builds a zeroed boot parameter
 * block below 4 GiB with loader defaults and the command line, and passes the block to
 * efi_stub_entry. Each failure hands its status to efi_leave_with_status. A command-line failure
 * first releases the block, because the block is the only thing allocated by then.
 */
#include "extract/memory.h"
#include "uefi/efi_command_line.h"
#include "uefi/efi_log.h"
#include "uefi/efi_memory_map.h"
#include "uefi/efi_road_ends.h"
#include "uefi/efi_stub_entry.h"
#include "uefi/stub_globals.h"

namespace {
constexpr u16 ROOT_READ_ONLY = 1;
constexpr u16 VID_MODE_NORMAL = 0xffff;
constexpr u8 LOADER_TYPE_EFI = 0x21;
constexpr u32 INITRD_ADDR_MAX = 0x7fffffff;
constexpr u32 BELOW_4_GIB = 0xffffffff;
}  // namespace

// Compares the 64-bit signature as its low and high 32-bit halves, and both halves must match.
bool efi_system_table_signature_ok(const efi_system_table* table) {
  const u64 signature = table->Hdr.Signature;
  return static_cast<u32>(signature) == static_cast<u32>(EFI_SYSTEM_TABLE_SIGNATURE) &&
         static_cast<u32>(signature >> 32) == static_cast<u32>(EFI_SYSTEM_TABLE_SIGNATURE >> 32);
}

extern "C" __attribute__((used)) efi_status efi_firmware_entry(efi_handle image,
                                                           efi_system_table* system_table) {
  // Comes first, so the globals assigned below are written after the clear.
  efi_clear_zero_initialised_data();
  stub_system_table = system_table;
  if (!efi_system_table_signature_ok(system_table)) efi_leave_with_status(image, EFI_INVALID_PARAMETER);

  efi_status status = stub_boot_services()->HandleProtocol(
      image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&stub_loaded_image));
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
    efi_leave_with_status(image, status);
  }

  u32 block_address = 0;
  // With BELOW_4_GIB, efi_pages_below computes its limit as ((0xffffffff + 1) & ~mask) - 1, which
  // wraps to 0xffffffff. The whole block therefore lies below 4 GiB and its address fits the u32.
  status = efi_pages_below(BOOT_PARAMS_SIZE, &block_address, BELOW_4_GIB);
  if (status != EFI_SUCCESS) efi_leave_with_status(image, status);
  auto* block = reinterpret_cast<boot_params*>(static_cast<uintptr_t>(block_address));
  // AllocatePages does not clear memory, so every header field not set below must start at zero.
  memset(block, 0, BOOT_PARAMS_SIZE);
  block->hdr.root_flags = ROOT_READ_ONLY;
  block->hdr.vid_mode = VID_MODE_NORMAL;
  block->hdr.type_of_loader = LOADER_TYPE_EFI;
  block->hdr.initrd_addr_max = INITRD_ADDR_MAX;

  u32 length = 0;
  char* command_line = efi_build_command_line(stub_loaded_image, &length);
  if (!command_line) {
    // Only the parameter block exists at this point, so it is the only thing released.
    efi_release_pages(BOOT_PARAMS_SIZE, block_address);
    efi_leave_with_status(image, EFI_OUT_OF_RESOURCES);
  }
  block->hdr.cmd_line_ptr = reinterpret_cast<uintptr_t>(command_line);
  block->ext_cmd_line_ptr = 0;

  efi_stub_entry(image, system_table, block);
}
