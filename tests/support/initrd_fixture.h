#pragma once
// The firmware an initrd is loaded from, for host tests: memory, handles,
// the image's own volume on its device handle, device-path conversion and
// the stub's state reset to its start values. Nothing is left behind when
// clean() holds: no page or pool block beyond those the test hands over,
// no open file handle, no bad free.
#include <cstring>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_device_path.h"
#include "tests/fake_firmware/fake_file_system.h"
#include "tests/fake_firmware/fake_load_file2.h"
#include "tests/support/stub_option_state.h"
#include "uefi/efi_command_line.h"
#include "uefi/efi_option_files.h"
#include "uefi/types/device_path_from_text.h"
#include "uefi/types/loaded_image.h"

namespace test_initrd {

using namespace fake_uefi;

inline std::vector<u8> pattern(size_t size, u8 seed) {
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<u8>(seed + i * 13 + (i >> 9));
  return bytes;
}

inline std::vector<u8> utf16_bytes(const std::u16string& text) {
  std::vector<u8> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<u8>(unit));
    bytes.push_back(static_cast<u8>(unit >> 8));
  }
  return bytes;
}

inline std::vector<u8> concat(const std::vector<std::vector<u8>>& parts) {
  std::vector<u8> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A further volume, on a device whose path is one hardware node: names
// converted to that node and a file path node lead to it.
struct device_volume {
  fake_volume volume;
  int handle = 0;
  device_path path = path_of({hardware_node(3)});
  static device_path file(const std::u16string& name) {
    return path_of({hardware_node(3), file_path_node(name)});
  }
};

struct initrd_fixture {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  fake_volume own;
  fake_device_path_from_text from_text;
  int device_tag = 0;
  efi_loaded_image_protocol loaded{};
  std::vector<u8> option_bytes;

  initrd_fixture() {
    test_stub::reset_option_state();
    devpath_from_text = nullptr;
    load_option_warned = optional_data_warned = false;
    loaded.DeviceHandle = &device_tag;
    flow.add_protocol(&device_tag, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &own.protocol);
    fw.install_protocol(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &from_text.protocol);
  }
  ~initrd_fixture() { devpath_from_text = nullptr; }

  // Load options as the firmware hands them over: UTF-16 with its NUL.
  void options(const std::u16string& text) { raw_options(utf16_bytes(text + u'\0')); }
  void raw_options(std::vector<u8> bytes) {
    option_bytes = std::move(bytes);
    loaded.LoadOptions = option_bytes.data();
    loaded.LoadOptionsSize = static_cast<u32>(option_bytes.size());
  }

  void attach(device_volume& device) {
    flow.add_protocol(&device.handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device.path.data());
    flow.add_protocol(&device.handle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &device.volume.protocol);
  }

  // The handle keeps the protocol, but HandleProtocol answers EFI_SUCCESS
  // with a NULL interface for it, as a broken firmware may.
  void drop_interface(efi_handle handle, const efi_guid& protocol) {
    for (auto& h : flow.handles)
      if (h.handle == handle && h.protocol == protocol) h.interface = nullptr;
  }

  std::vector<u8> bytes_at(u32 address, u32 size) const {
    const u8* p = reinterpret_cast<const u8*>(static_cast<uintptr_t>(address));
    return std::vector<u8>(p, p + size);
  }
  std::string text() const { return fw.con_out_text(); }

  // Pages still allocated, other than the ones at `kept`.
  size_t other_pages(u32 kept = 0) const {
    size_t n = 0;
    for (const auto& [start, a] : memory.live_pages) n += start != kept || kept == 0;
    return n;
  }
  bool no_bad_frees() const {
    return fw.double_frees + fw.foreign_frees + memory.bad_page_frees + own.bad_closes == 0;
  }
};

}  // namespace test_initrd
