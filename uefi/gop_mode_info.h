#pragma once
// Reading a graphics mode information record: whether the stub can use
// the record at all, and the pixel layout it describes.
#include "uefi/types/graphics_output.h"

// The formats with a linear framebuffer. Compared unsigned, so a value
// outside the published ones is never taken for one.
inline bool gop_format_usable(u32 pixel_format) { return pixel_format <= PixelBitMask; }

// A record the firmware handed over is read only when it is there and at
// least as large as the published layout.
inline bool gop_info_readable(const efi_graphics_output_mode_information* info, u32 size) {
  return info && size >= sizeof *info;
}

// Bits per pixel: for PixelBitMask the span from the lowest to the highest
// bit set in any of the four masks (holes count; 0 without any bit), 32 for
// every other format.
u8 gop_pixel_depth(u32 pixel_format, const efi_pixel_bitmask& masks);

// Lowest set bit of mask and the span up to its highest set bit; 0 and 0
// for a mask of 0.
void gop_mask_field(u32 mask, u8* position, u8* size);
