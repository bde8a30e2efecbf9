#pragma once
// The initial RAM disk: from a LoadFile2 handle on the initrd media device
// path (measured into PCR 9), else from the "initrd=" files of the load
// options; recorded in an installed efi_initrd_record.
#include "uefi/efi_initrd_record.h"
#include "uefi/types/device_path.h"
#include "uefi/types/loaded_image.h"

// A vendor media node with TAVRO_EFI_INITRD_MEDIA_GUID, then the end node.
struct efi_initrd_media_path {
  efi_vendor_device_path vendor;
  efi_device_path_protocol end;
};
static_assert(sizeof(efi_initrd_media_path) == 24);
inline constexpr efi_initrd_media_path initrd_media_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(efi_vendor_device_path), 0}},
     TAVRO_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {EFI_DEVICE_PATH_HEADER_SIZE, 0}},
};

// The limits are the highest addresses the initrd's pages may reach; the
// file route tries the soft one first. Without an initrd the result is
// EFI_SUCCESS and *record stays as it was; with one, *record (when record
// is not null) names the installed record. Failures print
// "Failed to load initrd" and release what was allocated.
efi_status efi_fetch_initrd(const efi_loaded_image_protocol* image, u32 soft_limit,
                            u32 hard_limit, efi_initrd_record** record);
