#pragma once
// Read-only, executable mappings for code through the firmware's memory
// attribute protocol. Without the protocol nothing is changed.
#include "uefi/types/base.h"

// Maps [address, address + size), widened to whole pages, read-only and
// executable through memory_attribute_protocol. EFI_SUCCESS without the
// protocol; otherwise the first failing status, after a warning.
efi_status efi_protect_kernel_text(u32 address, u32 size);

// Makes [base, base + code_size) read-only and executable and keeps
// [base + code_size, base + image_size) non-executable, with a protocol it
// locates itself. Failures end it with a warning.
void efi_tighten_image_attributes(u32 base, u32 image_size, u32 code_size);
