#pragma once
// A LoadFile2 protocol serving one blob, as a firmware offers an initrd.
// add_to() puts it on a new handle of the boot flow whose device path is
// the given one (the initrd media device path by default).
#include <optional>
#include <vector>

#include "tests/fake_firmware/fake_device_path.h"
#include "uefi/types/load_file2.h"

namespace fake_uefi {

struct fake_load_file2 {
  efi_load_file2_protocol protocol{};  // first member: self points here
  std::vector<u8> data;  // empty: an empty initrd, which probes as 0 bytes
  // The probe's answer and size, when not the honest EFI_BUFFER_TOO_SMALL
  // with data.size().
  std::optional<efi_status> probe_status;
  std::optional<u32> probe_size;
  // Bytes the load claims to have written, when not data.size().
  std::optional<u32> loaded_size;
  struct call {
    device_path file_path;  // what was passed, up to and including the end node
    bool boot_policy;
    u32 size_in;
    bool with_buffer;
  };
  std::vector<call> calls;
  device_path handle_path;
  int handle_tag = 0;  // its address is the handle

  fake_load_file2();
  void add_to(fake_boot_flow& flow);
};

// The 24 bytes of the initrd media device path, built independently.
device_path initrd_media_path();

}  // namespace fake_uefi
