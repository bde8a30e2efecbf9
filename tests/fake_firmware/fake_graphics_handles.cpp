/*
 * Puts graphics protocols on fresh handles of the fake boot flow. Each handle is the address of a
 * new deque element, which push_back leaves in place as more are added. add_gop and add_uga
 * register the protocol plus an optional tag on the same handle, and handle_buffer_size sums one
 * handle's size per matching registration.
 */
#include "tests/fake_firmware/fake_graphics_handles.h"

#include "uefi/types/pci_io.h"

namespace fake_uefi {

efi_handle graphics_firmware::new_handle() {
  handle_storage.push_back(0);
  return &handle_storage.back();
}

efi_handle graphics_firmware::add_gop(fake_gop& gop, bool console_out) {
  efi_handle handle = new_handle();
  flow.add_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
  // The console-out tag carries no interface, and only its presence on the handle counts.
  if (console_out) flow.add_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
  return handle;
}

efi_handle graphics_firmware::add_uga(fake_uga& uga, bool pci_io) {
  // One static int serves as the PCI I/O interface of every UGA handle, and it is never given
  // contents.
  static int pci_io_interface;
  efi_handle handle = new_handle();
  flow.add_protocol(handle, EFI_UGA_DRAW_PROTOCOL_GUID, &uga.protocol);
  if (pci_io) flow.add_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, &pci_io_interface);
  return handle;
}

u32 graphics_firmware::handle_buffer_size(const efi_guid& protocol) {
  u32 size = 0;
  // Each registration whose protocol matches adds one handle, so a handle listed twice for it
  // counts twice.
  for (const auto& h : flow.handles)
    if (h.protocol == protocol) size += sizeof(efi_handle);
  return size;
}

}  // namespace fake_uefi
