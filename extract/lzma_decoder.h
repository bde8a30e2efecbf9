#pragma once
// Decodes an LZMA stream in the 13-byte .lzma container straight into an
// output buffer that is also the dictionary.
#include "extract/error_callback.h"
#include "image/types.h"

struct lzma_output {
  u8* start;      // not null
  u32 capacity;   // bytes that may be written from start
};

// Decodes input[0 .. input_length) into output. Failures go to on_error
// ("bad header", "LZMA data is corrupt", "unexpected EOF") except a
// probability table that does not fit into the core heap, which fails
// silently. On success returns true with the number of decoded bytes in
// *decoded. Writing stays inside the output buffer and, when the input lies
// inside that buffer, below the input not read yet.
bool lzma_decode(const u8* input, s32 input_length, lzma_output output, error_callback on_error,
                 u32* decoded);

// Probability table entries for the given literal context and position bits.
constexpr u32 lzma_probability_count(u32 lc, u32 lp) { return 1846 + (0x300u << (lc + lp)); }
