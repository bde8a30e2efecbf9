/*
 * Derives pixel layout values from a GOP mode record's colour masks.
 */
#include "uefi/gop_mode_info.h"

#include "uefi/screen_direct_color.h"

namespace {

u8 lowest_bit(u32 mask) { return static_cast<u8>(__builtin_ctz(mask)); }
u8 highest_bit(u32 mask) { return static_cast<u8>(31 - __builtin_clz(mask)); }
}  // namespace

// Bit position and width of a mask: 0x00ff0000 gives position 16 and size 8.
void gop_mask_field(u32 mask, u8* position, u8* size) {
  if (mask == 0) {
    *position = *size = 0;
    return;
  }
  *position = lowest_bit(mask);
  *size = static_cast<u8>(highest_bit(mask) + 1 - *position);
}

u8 gop_pixel_depth(u32 pixel_format, const efi_pixel_bitmask& masks) {
  if (pixel_format != PixelBitMask) return DIRECT_COLOR_DEPTH;
  u8 position, size;
  // Red, green and blue masks of 0xff0000, 0xff00 and 0xff with no reserved bits give depth 24.
  gop_mask_field(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask, &position,
                 &size);
  return size;
}
