/*
 * Decides which graphics mode to set from video_request: a numbered mode, a resolution match, the
 * largest usable mode, or a listing of all modes followed by a key wait. Mode records are read
 * through query_mode, which copies the firmware's record and frees the firmware's pool block. Mode
 * numbers run from 0 to MaxMode-1, and every fallback keeps the current mode.
 */
#include "uefi/efi_gop_mode.h"

#include "uefi/efi_console.h"
#include "uefi/efi_key_wait.h"
#include "uefi/efi_log.h"
#include "uefi/gop_mode_info.h"
#include "uefi/stub_globals.h"
#include "uefi/video_request.h"

namespace {
// Ten seconds, in microseconds.
constexpr u32 LIST_KEY_WAIT_MICROSECONDS = 10000000;

using mode_information = efi_graphics_output_mode_information;

// Copies the mode's record out of the firmware's pool block and frees the
// block; false when the mode cannot be read.
bool query_mode(efi_graphics_output_protocol* gop, u32 number, mode_information* out) {
  efi_uintn size = 0;
  mode_information* info = nullptr;
  if (gop->QueryMode(gop, number, &size, &info) != EFI_SUCCESS) return false;
  const bool readable = gop_info_readable(info, size);
  if (readable) *out = *info;
  // Freed whether or not the record was readable, so a record rejected by gop_info_readable is not
  // left in the pool.
  if (info) stub_boot_services()->FreePool(info);
  return readable;
}

bool query_usable_mode(efi_graphics_output_protocol* gop, u32 number, mode_information* out) {
  return query_mode(gop, number, out) && gop_format_usable(out->PixelFormat);
}

u8 depth_of(const mode_information& info) {
  return gop_pixel_depth(info.PixelFormat, info.PixelInformation);
}

// Falls back to the current mode, with a logged reason, when the requested number is out of range,
// cannot be queried or has an unusable format. Example: with MaxMode 5, a request for 7 logs
// "Requested mode is invalid" and keeps the current mode.
u32 numbered_mode(efi_graphics_output_protocol* gop) {
  const u32 current = gop->Mode->Mode;
  const u32 wanted = video_request.mode;
  if (wanted == current) return current;
  mode_information info;
  if (wanted >= gop->Mode->MaxMode) {
    efi_log(STUB_LOG_ERROR "ERROR: Requested mode is invalid\n");
  } else if (!query_mode(gop, wanted, &info)) {
    efi_log(STUB_LOG_ERROR "ERROR: Couldn't get mode information\n");
  } else if (!gop_format_usable(info.PixelFormat)) {
    efi_log(STUB_LOG_ERROR "ERROR: Invalid PixelFormat\n");
  } else {
    return wanted;
  }
  return current;
}

// Width and height must match exactly. A negative format and a zero depth act as wildcards.
bool matches_resolution(const mode_information& info) {
  const video_request_record& r = video_request;
  return info.HorizontalResolution == r.width && info.VerticalResolution == r.height &&
         (r.format < 0 || static_cast<u32>(r.format) == info.PixelFormat) &&
         (r.depth == 0 || r.depth == depth_of(info));
}

u32 resolution_mode(efi_graphics_output_protocol* gop) {
  const u32 current = gop->Mode->Mode;
  // The current mode is tested from Mode->Info first, so no query is needed when it already
  // matches.
  if (matches_resolution(*gop->Mode->Info)) return current;
  mode_information info;
  for (u32 m = 0; m < gop->Mode->MaxMode; ++m)
    if (m != current && query_usable_mode(gop, m, &info) && matches_resolution(info)) return m;
  efi_log(STUB_LOG_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

u32 area_of(const mode_information& info) {
  return info.HorizontalResolution * info.VerticalResolution;
}

// The current mode is replaced only by a strictly larger area, or by an equal area with greater
// depth. Example: current 800x600 at depth 32 and mode 3 at 1024x768 depth 24 give 786432 >
// 480000, so mode 3 is chosen.
u32 largest_mode(efi_graphics_output_protocol* gop) {
  u32 best = gop->Mode->Mode;
  u32 best_area = area_of(*gop->Mode->Info);
  u8 best_depth = depth_of(*gop->Mode->Info);
  mode_information info;
  for (u32 m = 0; m < gop->Mode->MaxMode; ++m) {
    if (m == gop->Mode->Mode || !query_usable_mode(gop, m, &info)) continue;
    const u32 area = area_of(info);
    const u8 depth = depth_of(info);
    if (area > best_area || (area == best_area && depth > best_depth)) {
      best = m;
      best_area = area;
      best_depth = depth;
    }
  }
  return best;
}

// Character arrays, not pointers: the table needs no relocation.
constexpr char FORMAT_NAMES[][4] = {"rgb", "bgr", "", "blt", "xxx"};
// Index of the last entry, used for any format at or beyond PixelFormatMax.
constexpr u32 UNKNOWN_FORMAT_NAME = PixelFormatMax;

const char* format_name(u32 pixel_format) {
  return FORMAT_NAMES[pixel_format < PixelFormatMax ? pixel_format : UNKNOWN_FORMAT_NAME];
}

void wait_after_list() {
  efi_input_key key;
  const efi_status status = efi_read_key_timeout(LIST_KEY_WAIT_MICROSECONDS, &key);
  // A key press and a timeout both end the wait normally. Any other failure stalls for the same
  // ten seconds instead.
  if (status == EFI_SUCCESS || status == EFI_TIMEOUT) return;
  efi_log(STUB_LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
  stub_boot_services()->Stall(LIST_KEY_WAIT_MICROSECONDS);
}

void list_modes(efi_graphics_output_protocol* gop) {
  const u32 current = gop->Mode->Mode;
  efi_log("Available graphics modes are 0-%u\n", gop->Mode->MaxMode - 1);
  efi_console_write("  * = current mode\n  - = unusable mode\n");
  mode_information info;
  for (u32 m = 0; m < gop->Mode->MaxMode; ++m) {
    // Unqueryable modes are skipped silently; modes with an unusable format are still listed,
    // marked with '-'.
    if (!query_mode(gop, m, &info)) continue;
    // Depth is shown only for bitmask formats. Other formats pass 0, and under printf's precision
    // rule %.0hhu prints no digits for 0.
    const u8 depth = info.PixelFormat == PixelBitMask ? depth_of(info) : 0;
    efi_log("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", m, m == current ? '*' : ' ',
            gop_format_usable(info.PixelFormat) ? ' ' : '-', info.HorizontalResolution,
            info.VerticalResolution, format_name(info.PixelFormat), depth);
  }
  efi_console_write("\nPress any key to continue (or wait 10 seconds)\n");
  wait_after_list();
}
}  // namespace

// Only the "list" request breaks out of the switch. It, and any kind not handled, returns the
// current mode.
u32 efi_gop_target_mode(efi_graphics_output_protocol* gop) {
  switch (video_request.kind) {
    case VIDEO_REQUEST_MODE:
      return numbered_mode(gop);
    case VIDEO_REQUEST_RESOLUTION:
      return resolution_mode(gop);
    case VIDEO_REQUEST_AUTO:
      return largest_mode(gop);
    case VIDEO_REQUEST_LIST:
      list_modes(gop);
      break;
  }
  return gop->Mode->Mode;
}
