#pragma once
// Leaving boot services with the final memory map recorded for the kernel.
#include "image/boot_params.h"
#include "uefi/efi_memory_map.h"

// What the exit step hands through efi_leave_boot_services to its callback.
// `exit_called` is set once ExitBootServices has been called the first
// time: from then on firmware services other than memory allocation are
// gone, so the caller must not print or Exit on a failure.
struct efi_exit_context {
  u32 param_block;    // address of the boot parameter block
  u32 efi_info;       // address of its efi_info
  u32 exit_called;
};

using efi_exit_callback = efi_status (*)(efi_memory_map_snapshot* map, efi_exit_context* context);

// Takes the installed snapshot, lets `callback` record it and calls
// ExitBootServices with its key, retrying once with a fresh map in the
// same block when the key was stale.
efi_status efi_leave_boot_services(efi_handle image, efi_exit_context* context,
                                   efi_exit_callback callback);

// The callback: fills efi_info from the snapshot. Always EFI_SUCCESS.
efi_status efi_record_memory_map(efi_memory_map_snapshot* map, efi_exit_context* context);
