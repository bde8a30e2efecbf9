#pragma once
// EFI_DEVICE_PATH_PROTOCOL: a run of variable-length nodes closed by an end
// node. Nodes are byte-aligned; read multi-byte fields through the helpers.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_DEVICE_PATH_PROTOCOL_GUID{
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

constexpr u8 MEDIA_DEVICE_PATH = 0x04;
constexpr u8 MEDIA_VENDOR_DP = 0x03;
constexpr u8 MEDIA_FILEPATH_DP = 0x04;
constexpr u8 END_DEVICE_PATH_TYPE = 0x7f;
constexpr u8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

struct efi_device_path_protocol {
  u8 Type;
  u8 SubType;
  u8 Length[2];  // of the whole node, header included
};
static_assert(sizeof(efi_device_path_protocol) == 4);
static_assert(alignof(efi_device_path_protocol) == 1);
constexpr u32 EFI_DEVICE_PATH_HEADER_SIZE = sizeof(efi_device_path_protocol);

inline u16 efi_device_path_node_length(const efi_device_path_protocol* node) {
  return static_cast<u16>(node->Length[0] | node->Length[1] << 8);
}

// VENDOR_DEVICE_PATH of the media type: the header and the vendor's GUID.
// Only built by the stub, never read from the firmware, so the GUID's
// natural alignment does no harm.
struct efi_vendor_device_path {
  efi_device_path_protocol Header;
  efi_guid VendorGuid;
};
static_assert(sizeof(efi_vendor_device_path) == 20);

// FILEPATH_DEVICE_PATH: the header and a NUL-terminated UTF-16 PathName
// filling the rest of the node.
struct PACKED efi_filepath_device_path {
  efi_device_path_protocol Header;
  efi_char16 PathName[];
};
static_assert(sizeof(efi_filepath_device_path) == 4);
