#pragma once
// The handles that carry a protocol, read into a pool buffer of a size
// found by a LocateHandle probe.
#include "uefi/types/base.h"

// Allocates size bytes (EfiLoaderData) and reads the handles of protocol
// into them. On success the caller owns *handles and frees it; *count never
// exceeds what the allocation holds, whatever size the firmware reports.
// On failure nothing stays allocated and the status is returned.
efi_status efi_read_handles(const efi_guid* protocol, u32 size, efi_handle** handles, u32* count);
