/*
 * Decodes adaptive binary decisions from one in-memory buffer: range_coder_decode_bit takes its
 * bytes through range_coder_fetch, which calls the refill hook only once the buffer is used up,
 * and a failed refill goes to on_error.
 */
#include "extract/range_coder.h"

void range_coder_init(range_coder* rc, const u8* input, s32 length, error_callback on_error) {
  rc->refill = refill_exhausted;
  rc->read_ptr = input;
  rc->buffer_start = input;
  rc->buffer_size = length;
  rc->buffer_end = input + length;
  rc->code = 0;
  rc->range = 0xffffffff;
  rc->bound = 0;
  rc->on_error = on_error;
}

s32 refill_exhausted(const u8*, s32) { return -1; }

void range_coder_refill(range_coder* rc) {
  rc->buffer_size = rc->refill(rc->buffer_start, RANGE_CODER_REFILL_MAX);
  if (rc->buffer_size <= 0) rc->on_error("unexpected EOF");
  rc->read_ptr = rc->buffer_start;
  rc->buffer_end = rc->buffer_start + rc->buffer_size;
}

u32 range_coder_decode_bit(range_coder* rc, u16* probability, s32* symbol) {
  if (rc->range < RANGE_CODER_TOP) {
    rc->range <<= 8;
    rc->code = (rc->code << 8) | range_coder_fetch(rc);
  }
  u32 p = *probability;
  rc->bound = (rc->range >> PROBABILITY_BITS) * p;
  // With p = 1024 and range 0xffffffff, bound = 0x1fffff * 1024 = 0x7ffffc00; a code below it
  // gives bit 0, and p gains 1/32 of its gap to 2048, becoming 1056.
  if (rc->code < rc->bound) {
    rc->range = rc->bound;
    *probability = static_cast<u16>(p + ((PROBABILITY_ONE - p) >> PROBABILITY_SHIFT));
    *symbol *= 2;
    return 0;
  }
  rc->range -= rc->bound;
  rc->code -= rc->bound;
  *probability = static_cast<u16>(p - (p >> PROBABILITY_SHIFT));
  *symbol = *symbol * 2 + 1;
  return 1;
}
