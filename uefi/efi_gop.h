#pragma once
// The framebuffer of the firmware's Graphics Output Protocol in screen_info.
#include "image/boot_params.h"
#include "uefi/types/base.h"

// Chooses a GOP (the first usable one on a console-out handle, else the
// first usable one), applies the video request and describes the mode in
// *screen. EFI_SUCCESS once *screen is filled, also when the mode could not
// be set; EFI_NOT_FOUND without a usable GOP; or the status of reading the
// handle buffer of handles_size bytes.
efi_status efi_configure_gop(screen_info* screen, const efi_guid* protocol, u32 handles_size);
