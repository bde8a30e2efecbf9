#pragma once
// Waiting for one key press on the firmware's console input, with a limit.
#include "uefi/types/text_input.h"

// EFI_SUCCESS with the key, EFI_TIMEOUT once the time ran out,
// EFI_UNSUPPORTED without a console input, or a firmware call's status.
efi_status efi_read_key_timeout(u32 microseconds, efi_input_key* key);
