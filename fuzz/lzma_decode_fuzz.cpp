// Fuzz target for the decoding stage: any input, decoded into a bounded
// output buffer of its own and in the in-place layout (input at the top of
// the output buffer). AddressSanitizer catches any access outside the input,
// its trailing length word and the buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "extract/lzma_decoder.h"
#include "tests/host64/heap_stand_in.h"

namespace {
constexpr size_t OUTPUT_CAPACITY = 1 << 16;
constexpr size_t TRAILER = 4;  // the payload's le32 length always follows the stream

void ignore_message(const char*) {}

void decode(const u8* input, size_t size, u8* output, size_t capacity) {
  heap_stand_in_reset();
  u32 decoded = 0;
  if (lzma_decode(input, static_cast<s32>(size), {output, static_cast<u32>(capacity)}, ignore_message, &decoded) &&
      decoded > capacity)
    abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  u8* input = static_cast<u8*>(malloc(size + TRAILER));
  memcpy(input, data, size);
  memset(input + size, 0, TRAILER);
  u8* output = static_cast<u8*>(malloc(OUTPUT_CAPACITY));
  decode(input, size, output, OUTPUT_CAPACITY);
  free(output);
  free(input);

  size_t capacity = OUTPUT_CAPACITY + size + TRAILER;
  u8* buffer = static_cast<u8*>(malloc(capacity));
  u8* in_place = buffer + capacity - size - TRAILER;
  memcpy(in_place, data, size);
  memset(in_place + size, 0, TRAILER);
  decode(in_place, size, buffer, capacity);
  free(buffer);
  return 0;
}
