/*
 * Falls back to UGA Draw for screen data: finds all UGA handles, picks one mode and writes its
 * width and height into screen_info as a direct-colour EFI mode.
 */
#include "uefi/efi_uga.h"

#include "uefi/efi_handle_buffer.h"
#include "uefi/screen_direct_color.h"
#include "uefi/stub_globals.h"
#include "uefi/types/pci_io.h"
#include "uefi/types/uga_draw.h"

namespace {
struct resolution {
  u32 width, height;
};

// Only the pointer tells, not the status: it starts NULL and stays so on a
// handle without PCI I/O.
bool has_pci_io(efi_handle handle) {
  void* pci_io = nullptr;
  stub_boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci_io);
  return pci_io != nullptr;
}

efi_uga_draw_protocol* uga_on(efi_handle handle) {
  void* interface = nullptr;
  if (stub_boot_services()->HandleProtocol(handle, &EFI_UGA_DRAW_PROTOCOL_GUID, &interface) !=
      EFI_SUCCESS)
    return nullptr;
  return static_cast<efi_uga_draw_protocol*>(interface);
}

resolution choose_uga_resolution(efi_handle* handles, u32 count) {
  resolution chosen = {0, 0};
  bool have_one = false;
  for (u32 i = 0; i < count; ++i) {
    efi_uga_draw_protocol* uga = uga_on(handles[i]);
    if (!uga) continue;
    const bool pci = has_pci_io(handles[i]);
    resolution mode;
    u32 depth, refresh_rate;
    if (uga->GetMode(uga, &mode.width, &mode.height, &depth, &refresh_rate) != EFI_SUCCESS) continue;
    // After a first pick only a handle with PCI I/O may replace it, and a PCI pick ends the
    // search, so the first PCI UGA wins, else the first working one.
    if (have_one && !pci) continue;
    chosen = mode;
    if (pci) break;
    have_one = true;
  }
  return chosen;
}

void fill_screen_info(screen_info* si, resolution mode) {
  si->video_type = VIDEO_TYPE_EFI;
  // Truncated to 16 bits.
  si->fb_width = static_cast<u16>(mode.width);
  si->fb_height = static_cast<u16>(mode.height);
  screen_set_direct_color(si, false);
}
}  // namespace

void efi_setup_uga(screen_info* screen) {
  efi_uintn size = 0;
  // Size probe without buffer: any status but EFI_BUFFER_TOO_SMALL means no UGA handles.
  if (stub_boot_services()->LocateHandle(ByProtocol, &EFI_UGA_DRAW_PROTOCOL_GUID, nullptr, &size,
                                         nullptr) != EFI_BUFFER_TOO_SMALL)
    return;
  efi_handle* handles;
  u32 count;
  if (efi_read_handles(&EFI_UGA_DRAW_PROTOCOL_GUID, size, &handles, &count) != EFI_SUCCESS) return;
  const resolution mode = choose_uga_resolution(handles, count);
  // A 0 by 0 result means no UGA had a working GetMode, and screen_info is left as it was.
  if (mode.width != 0 || mode.height != 0) fill_screen_info(screen, mode);
  stub_boot_services()->FreePool(handles);
}
