#pragma once
// Steps of the UEFI road that are not implemented yet. Each is called at
// its place in the boot flow, does nothing and succeeds, so the road runs
// end to end; each is replaced by its real routine when that lands.
#include "image/boot_params.h"
#include "uefi/efi_initrd_record.h"
#include "uefi/types/loaded_image.h"

// Leaves *record NULL: no initial RAM disk.
efi_status efi_fetch_initrd_not_yet(efi_loaded_image_protocol* image, u32 soft_limit,
                                    u32 hard_limit, efi_initrd_record** record);
