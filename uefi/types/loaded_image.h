/*
 * Lays out the record that the firmware keeps for a loaded image: its base and size, the device
 * and file it came from, and the load options passed to it.
 */
#pragma once
// EFI_LOADED_IMAGE_PROTOCOL: what the firmware knows of the running image.
#include "uefi/types/memory.h"

inline constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID{
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr u32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

struct efi_system_table;
struct efi_device_path_protocol;

struct efi_loaded_image_protocol {
  u32 Revision;
  efi_handle ParentHandle;
  efi_system_table* SystemTable;
  efi_handle DeviceHandle;
  efi_device_path_protocol* FilePath;
  void* Reserved;
  // Counts the bytes at LoadOptions.
  u32 LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  efi_u64 ImageSize;
  efi_memory_type ImageCodeType;
  efi_memory_type ImageDataType;
  efi_status (*Unload)(efi_handle image_handle);
};
EFI_IA32_OFFSET(efi_loaded_image_protocol, DeviceHandle, 0x0c);
EFI_IA32_OFFSET(efi_loaded_image_protocol, LoadOptionsSize, 0x18);
EFI_IA32_OFFSET(efi_loaded_image_protocol, LoadOptions, 0x1c);
EFI_IA32_OFFSET(efi_loaded_image_protocol, ImageBase, 0x20);
// ImageBase ends at 0x24, but an efi_u64 needs an 8-byte boundary, so ImageSize moves to 0x28;
// likewise the size rounds 0x3c up to 0x40.
EFI_IA32_OFFSET(efi_loaded_image_protocol, ImageSize, 0x28);
EFI_IA32_OFFSET(efi_loaded_image_protocol, Unload, 0x38);
EFI_IA32_SIZE(efi_loaded_image_protocol, 0x40);
