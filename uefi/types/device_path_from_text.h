#pragma once
// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL. Both conversions return a device path
// in pool memory that the caller frees, or NULL.
#include "uefi/types/device_path.h"

inline constexpr efi_guid EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID{
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};

struct efi_device_path_from_text_protocol {
  efi_device_path_protocol* (*ConvertTextToDeviceNode)(const efi_char16* text_device_node);
  efi_device_path_protocol* (*ConvertTextToDevicePath)(const efi_char16* text_device_path);
};
EFI_IA32_OFFSET(efi_device_path_from_text_protocol, ConvertTextToDevicePath, 0x04);
EFI_IA32_SIZE(efi_device_path_from_text_protocol, 0x08);
