#pragma once
// Turns the embedded payload into a runnable payload kernel at `output`:
// decodes it there, moves the ELF load segments to output + (p_paddr - link
// physical base) and applies the relocation list for that address.
#include "extract/error_callback.h"
#include "image/types.h"

constexpr u32 UNPACK_FAILED = 0xffffffff;

// Returns the entry point as an offset from output, or UNPACK_FAILED when
// decoding failed (the cause went to on_error first, except a probability
// table that did not fit). Faults of the decoded kernel halt through
// fatal_error. link_phys_base and unused are accepted and not read.
extern "C" u32 unpack_payload(u8* output, u32 link_phys_base, error_callback on_error, u32 unused);

// Bytes of the decompression buffer at output: the larger of the kernel's
// footprint and the decoded payload, in whole 8 KiB units.
u32 decompression_buffer_size();
