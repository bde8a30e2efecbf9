#pragma once
// EFI_LOAD_FILE2_PROTOCOL: a file that is not on a file system, found by
// its device path. BootPolicy must be FALSE for this protocol.
#include "uefi/types/device_path.h"

inline constexpr efi_guid EFI_LOAD_FILE2_PROTOCOL_GUID{
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

struct efi_load_file2_protocol {
  // With a too small *buffer_size (or no buffer): EFI_BUFFER_TOO_SMALL and
  // the size needed in *buffer_size.
  efi_status (*LoadFile)(efi_load_file2_protocol* self, efi_device_path_protocol* file_path,
                         efi_bool boot_policy, efi_uintn* buffer_size, void* buffer);
};
EFI_IA32_SIZE(efi_load_file2_protocol, 0x04);
