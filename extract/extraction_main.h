#pragma once
// The legacy road's work between the image move and the hand-over: prepares
// the boot parameter block, sets up console and heap, checks the buffer and
// extracts the payload kernel into it.
#include "image/boot_params.h"
#include "image/types.h"

// One preserved range of the boot parameter block, kept when it is scrubbed.
struct PACKED preserved_range {
  u32 offset;
  u32 length;
};
constexpr u32 PRESERVED_RANGES = 20;
extern const preserved_range param_block_preserved[PRESERVED_RANGES];

// Static rather than on the 4 KiB core stack.
extern u8 param_block_scrub_buffer[BOOT_PARAMS_SIZE];

// Returns the payload kernel's entry address (output + entry offset), or
// halts with a message on the text console.
extern "C" u32 extraction_main(boot_params* block, u32 output);
