#pragma once
// Files named by an option of the load options ("initrd=NAME"), each read
// from the file system its name leads to (a device path, or the image's own
// volume), laid end to end in one buffer of EfiLoaderData pages.
#include "uefi/types/device_path_from_text.h"
#include "uefi/types/loaded_image.h"

// Located on the first name to convert and kept for the rest of the boot.
extern efi_device_path_from_text_protocol* devpath_from_text;

// option: option_size bytes of UTF-16 without terminator, looked for
// anywhere in the load options. EFI_SUCCESS with the buffer in *address and
// its length in *size; EFI_NOT_READY (0 and 0 stored) when nothing was
// loaded; EFI_INVALID_PARAMETER for a null output; otherwise the first
// failure, with nothing stored and every page of the files released.
efi_status efi_load_option_files(const efi_loaded_image_protocol* image, const efi_char16* option,
                                 u32 option_size, u32 soft_limit, u32 hard_limit, u32* address,
                                 u32* size);
