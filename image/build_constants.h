#pragma once
// What the build writes into the image together with the payload. The image
// builder patches `image_build_constants` (read-only data, found through its
// symbol) and places the payload at `payload_data`; host tests define both
// themselves (tests/support) so they can hand the core any payload.
#include "image/types.h"

struct PACKED build_constants {
  u32 build_init_size;        // equals the header's init_size
  u32 payload_text_length;    // bytes of payload kernel text to protect
  u32 payload_input_length;   // payload bytes including the trailing le32
  u32 payload_output_length;  // bytes the payload decodes to (ELF + relocation list)
};
static_assert(sizeof(build_constants) == 16);

extern "C" const build_constants image_build_constants;
extern "C" const u8 payload_data[];

// Link bases of the payload kernel.
constexpr u32 LINK_PHYS_BASE = 0x1000000;
constexpr u32 LINK_VIRT_BASE = 0xC1000000;
