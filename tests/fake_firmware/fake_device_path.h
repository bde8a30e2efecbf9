#pragma once
// Device paths in the fake firmware. A handle's device path is the
// interface of EFI_DEVICE_PATH_PROTOCOL_GUID on it (fake_boot_flow's
// handles); LocateDevicePath picks, among the handles that carry the
// protocol asked for, the one whose path is the longest node-wise prefix of
// the given path, and advances the caller's pointer past that prefix.
// fake_device_path_from_text converts texts into pool-allocated paths that
// the caller must free.
#include <map>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "uefi/types/device_path_from_text.h"

namespace fake_uefi {

using device_path = std::vector<u8>;

device_path vendor_media_node(const efi_guid& guid);
device_path file_path_node(const std::u16string& name);
// An arbitrary non-file node, for devices (a PCI-like hardware node).
device_path hardware_node(u8 tag);
// The nodes in order, then the end node.
device_path path_of(const std::vector<device_path>& nodes);

// Installs LocateDevicePath; fake_boot_flow does this itself.
void install_locate_device_path(fake_firmware& fw);

struct fake_device_path_from_text {
  efi_device_path_from_text_protocol protocol{};
  // Texts with a known conversion; any other text becomes a lone file path
  // node holding it, as a firmware does with a plain file name.
  std::map<std::u16string, device_path> conversions;
  // Texts whose conversion fails (NULL).
  std::vector<std::u16string> unconvertible;
  std::vector<std::u16string> converted;  // every text asked for, in order
  fake_device_path_from_text();
};

}  // namespace fake_uefi
