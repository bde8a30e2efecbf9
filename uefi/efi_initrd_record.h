#pragma once
// Where the initial RAM disk was loaded, as handed to the kernel: installed
// as a configuration table under TAVRO_EFI_INITRD_MEDIA_GUID, the GUID that
// also names the device path a LoadFile2 initrd is offered on.
#include "uefi/types/base.h"

// 5568E427-68FC-4F3D-AC74-CA555231CC68
inline constexpr efi_guid TAVRO_EFI_INITRD_MEDIA_GUID{
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

struct efi_initrd_record {
  u32 start;
  u32 length;
};
static_assert(sizeof(efi_initrd_record) == 8);
