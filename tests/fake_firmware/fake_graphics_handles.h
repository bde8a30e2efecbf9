#pragma once
// A firmware with handles and graphics for tests of the graphics step:
// the fake firmware, its memory and handle parts, and helpers that put a
// GOP or UGA on a new handle with its tags.
#include <deque>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_graphics.h"

namespace fake_uefi {

struct graphics_firmware {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  std::deque<int> handle_storage;  // stable addresses serve as handles

  efi_handle new_handle();
  efi_handle add_gop(fake_gop& gop, bool console_out = false);
  efi_handle add_uga(fake_uga& uga, bool pci_io = false);
  // The size that the stub's LocateHandle probe learns for protocol.
  u32 handle_buffer_size(const efi_guid& protocol);
};

}  // namespace fake_uefi
