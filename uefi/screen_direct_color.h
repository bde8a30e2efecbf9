#pragma once
// The 32-bit direct-colour layout in screen_info that both GOP modes
// without masks and the UGA fallback describe: 8 bits per channel, green
// in the second byte, the reserved byte on top.
#include "image/boot_params.h"

constexpr u16 DIRECT_COLOR_DEPTH = 32;

// red_first: red in the low byte, blue in the third (PixelRedGreenBlue...);
// else the other way round.
inline void screen_set_direct_color(screen_info* si, bool red_first) {
  constexpr u8 CHANNEL_BITS = 8, LOW_SHIFT = 0, GREEN_SHIFT = 8, HIGH_SHIFT = 16,
               RESERVED_SHIFT = 24;
  si->red_bits = si->green_bits = si->blue_bits = si->reserved_bits = CHANNEL_BITS;
  si->red_shift = red_first ? LOW_SHIFT : HIGH_SHIFT;
  si->green_shift = GREEN_SHIFT;
  si->blue_shift = red_first ? HIGH_SHIFT : LOW_SHIFT;
  si->reserved_shift = RESERVED_SHIFT;
  si->fb_depth = DIRECT_COLOR_DEPTH;
}
