#pragma once
// The UEFI road from the PE entry to the hand-over.
#include "image/boot_params.h"
#include "uefi/types/system_table.h"

// The PE entry point (AddressOfEntryPoint). Never returns.
extern "C" efi_status efi_firmware_entry(efi_handle image, efi_system_table* system_table);

// Runs every step of the road up to the hand-over. Never returns.
[[noreturn]] void efi_stub_entry(efi_handle image, efi_system_table* system_table, boot_params* block);

// Ends the image through the firmware's Exit.
[[noreturn]] void efi_leave_with_status(efi_handle image, efi_status status);

// The error callback that the road hands to unpack_payload: a warning.
void efi_decompress_error_report(const char* message);

// The firmware's system table signature, compared as two 32-bit halves.
bool efi_system_table_signature_ok(const efi_system_table* table);

// Kernel buffer request.
constexpr u32 EFI_KERNEL_ALIGNMENT = 0x200000;
constexpr u32 EFI_KERNEL_LOWEST = 0x1000000;
constexpr u32 EFI_KERNEL_HIGHEST = 0x1fffffff;
constexpr u32 EFI_KERNEL_SIZE_GRANULE = 0x2000;
