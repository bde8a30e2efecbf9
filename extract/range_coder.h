#pragma once
// The range decoder's record and its input side. The whole payload is in
// memory before decoding starts, so a refill can only report exhaustion.
#include "extract/error_callback.h"
#include "image/types.h"

using refill_function = s32 (*)(const u8* buffer_start, s32 max_count);

struct range_coder {
  refill_function refill;
  const u8* read_ptr;
  const u8* buffer_start;
  const u8* buffer_end;
  s32 buffer_size;  // <= 0 once the input has run out
  u32 code;
  u32 range;
  u32 bound;  // of the latest bit decode
  error_callback on_error;
};

constexpr s32 RANGE_CODER_REFILL_MAX = 0x10000;
constexpr u32 RANGE_CODER_TOP = 1u << 24;
constexpr u32 PROBABILITY_BITS = 11;
constexpr u32 PROBABILITY_ONE = 1u << PROBABILITY_BITS;
constexpr u32 PROBABILITY_INITIAL = PROBABILITY_ONE / 2;
constexpr u32 PROBABILITY_SHIFT = 5;

// Sets the record up over `length` bytes of input (`length` may be <= 0).
void range_coder_init(range_coder* rc, const u8* input, s32 length, error_callback on_error);

// The only refill function: nothing more will ever come.
s32 refill_exhausted(const u8* buffer_start, s32 max_count);

// Asks the refill function for more input; reports "unexpected EOF" when
// there is none and leaves an empty buffer behind.
void range_coder_refill(range_coder* rc);

// The next input byte. Past the end this still returns the byte at the
// buffer start, after the refill has reported the failure.
inline u8 range_coder_fetch(range_coder* rc) {
  if (rc->read_ptr >= rc->buffer_end) range_coder_refill(rc);
  return *rc->read_ptr++;
}

// One adaptive bit: normalises, updates the probability and shifts the bit
// into *symbol. Returns the bit.
u32 range_coder_decode_bit(range_coder* rc, u16* probability, s32* symbol);
