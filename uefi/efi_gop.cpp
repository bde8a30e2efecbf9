/*
 * Picks a Graphics Output Protocol among the handles carrying the given protocol, preferring one
 * that also carries console-out. It lets efi_gop_target_mode choose a mode, calls SetMode only
 * when that mode differs from the current one, and writes the resulting geometry, framebuffer
 * address and pixel layout into screen_info. The mode record is checked again after SetMode before
 * anything is read from it. The handle buffer from efi_read_handles is freed once the choice is
 * made, whatever the outcome.
 */
#include "uefi/efi_gop.h"

#include "uefi/efi_gop_mode.h"
#include "uefi/efi_handle_buffer.h"
#include "uefi/efi_log.h"
#include "uefi/gop_mode_info.h"
#include "uefi/screen_direct_color.h"
#include "uefi/stub_globals.h"

namespace {
constexpr u32 DIRECT_BYTES_PER_PIXEL = DIRECT_COLOR_DEPTH / 8;

// A null Mode counts as unreadable, as does an Info that fails gop_info_readable for its stated
// size.
bool mode_readable(const efi_graphics_output_protocol_mode* mode) {
  return mode && gop_info_readable(mode->Info, mode->SizeOfInfo);
}

// Returns null when HandleProtocol fails, when it hands back no interface, or when the mode is
// unreadable or its pixel format unusable. The checks short-circuit, so Info is read only after
// mode_readable has passed.
efi_graphics_output_protocol* usable_gop(efi_handle handle, const efi_guid* protocol) {
  void* interface = nullptr;
  if (stub_boot_services()->HandleProtocol(handle, protocol, &interface) != EFI_SUCCESS)
    return nullptr;
  auto* gop = static_cast<efi_graphics_output_protocol*>(interface);
  if (!gop || !mode_readable(gop->Mode) || !gop_format_usable(gop->Mode->Info->PixelFormat))
    return nullptr;
  return gop;
}

// Only the status matters; the interface pointer is discarded.
bool is_console_out(efi_handle handle) {
  void* interface;
  return stub_boot_services()->HandleProtocol(handle, &EFI_CONSOLE_OUT_DEVICE_GUID, &interface) ==
         EFI_SUCCESS;
}

// Example: handles A (usable, not console-out) and B (usable, console-out) give B. If B were not
// console-out, A would be returned. With no usable handle the result is null.
efi_graphics_output_protocol* choose_gop(efi_handle* handles, u32 count, const efi_guid* protocol) {
  efi_graphics_output_protocol* first = nullptr;
  for (u32 i = 0; i < count; ++i) {
    efi_graphics_output_protocol* gop = usable_gop(handles[i], protocol);
    if (!gop) continue;
    if (is_console_out(handles[i])) return gop;
    if (!first) first = gop;
  }
  return first;
}

// Each mask becomes a shift and a bit count. Depth is the sum of the four counts, and the stride
// is depth times PixelsPerScanLine in bytes: 8+8+8+8 = 32 bits at 1024 pixels per line gives 4096
// bytes.
void fill_bit_mask_layout(screen_info* si, const efi_graphics_output_mode_information& info) {
  const efi_pixel_bitmask& m = info.PixelInformation;
  gop_mask_field(m.RedMask, &si->red_shift, &si->red_bits);
  gop_mask_field(m.GreenMask, &si->green_shift, &si->green_bits);
  gop_mask_field(m.BlueMask, &si->blue_shift, &si->blue_bits);
  gop_mask_field(m.ReservedMask, &si->reserved_shift, &si->reserved_bits);
  si->fb_depth = static_cast<u16>(si->red_bits + si->green_bits + si->blue_bits + si->reserved_bits);
  si->fb_line_length = static_cast<u16>(si->fb_depth * info.PixelsPerScanLine / 8);
}

void fill_direct_layout(screen_info* si, const efi_graphics_output_mode_information& info) {
  // True selects the RedGreenBlue ordering; any other direct format is passed as false.
  screen_set_direct_color(si, info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor);
  // PixelsPerScanLine, not HorizontalResolution, sets the stride, so padding at the end of each
  // line is counted.
  si->fb_line_length = static_cast<u16>(DIRECT_BYTES_PER_PIXEL * info.PixelsPerScanLine);
}

void fill_screen_info(screen_info* si, const efi_graphics_output_protocol_mode& mode) {
  const efi_graphics_output_mode_information& info = *mode.Info;
  si->video_type = VIDEO_TYPE_EFI;
  si->fb_width = static_cast<u16>(info.HorizontalResolution);
  si->fb_height = static_cast<u16>(info.VerticalResolution);
  // The 64-bit base is split into two words, and a nonzero high word is flagged with
  // FB_CAP_64BIT_BASE.
  si->fb_base = static_cast<u32>(mode.FrameBufferBase);
  si->fb_base_hi = static_cast<u32>(mode.FrameBufferBase >> 32);
  if (si->fb_base_hi != 0) si->fb_capabilities |= FB_CAP_64BIT_BASE;
  si->fb_pages = 1;
  if (info.PixelFormat == PixelBitMask) fill_bit_mask_layout(si, info);
  else fill_direct_layout(si, info);
  // Height times stride includes line padding: 768 lines of 4096 bytes give 3145728 bytes.
  si->fb_size = static_cast<u32>(si->fb_height) * si->fb_line_length;
  si->fb_capabilities |= FB_CAP_GOP;
}

// A failed SetMode is only logged. Whatever mode is then in force is still described, and
// EFI_SUCCESS is returned.
efi_status set_up_gop(screen_info* screen, efi_graphics_output_protocol* gop) {
  const u32 target = efi_gop_target_mode(gop);
  if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
    efi_log(STUB_LOG_ERROR "ERROR: Failed to set requested mode\n");
  // The firmware may replace the mode record in SetMode, also when it fails.
  if (!mode_readable(gop->Mode)) return EFI_NOT_FOUND;
  fill_screen_info(screen, *gop->Mode);
  return EFI_SUCCESS;
}
}  // namespace

efi_status efi_configure_gop(screen_info* screen, const efi_guid* protocol, u32 handles_size) {
  efi_handle* handles;
  u32 count;
  efi_status status = efi_read_handles(protocol, handles_size, &handles, &count);
  if (status != EFI_SUCCESS) return status;
  efi_graphics_output_protocol* gop = choose_gop(handles, count, protocol);
  status = gop ? set_up_gop(screen, gop) : EFI_NOT_FOUND;
  // The buffer is freed on both the found and the not-found path, since only the chosen gop is
  // kept.
  stub_boot_services()->FreePool(handles);
  return status;
}
