#include "tests/support/test_payload.h"

#include <stdlib.h>
#include <string.h>

#include "image/build_constants.h"
#include "tests/support/lzma_test_encoder.h"

// The core sees these through const declarations; the storage itself is
// writable so that every test can put its own payload there.
alignas(16) u8 payload_storage[test_payload::CAPACITY] __asm__("payload_data");
build_constants constants_storage __asm__("image_build_constants");

namespace test_payload {
void set(const std::vector<u8>& stream, u32 output_length, u32 init_size) {
  if (stream.size() + 4 > CAPACITY) abort();
  memcpy(payload_storage, stream.data(), stream.size());
  memcpy(payload_storage + stream.size(), &output_length, 4);
  set_lengths(static_cast<u32>(stream.size() + 4), output_length, init_size);
}

void set_lengths(u32 input_length, u32 output_length, u32 init_size) {
  constants_storage.build_init_size = init_size;
  constants_storage.payload_text_length = 0;
  constants_storage.payload_input_length = input_length;
  constants_storage.payload_output_length = output_length;
}

void set_text_length(u32 text_length) { constants_storage.payload_text_length = text_length; }

void set_tiny_kernel(u32 init_size) {
  std::vector<u8> elf(52 + 32 + 4, 0);  // ends in the relocation list's 0 word
  auto put32 = [&](size_t at, u32 v) { memcpy(&elf[at], &v, 4); };
  put32(0, 0x464c457f);                // "\x7fELF"
  put32(0x18, LINK_PHYS_BASE + 0x40);  // e_entry
  put32(0x1c, 52);                     // e_phoff
  elf[0x2c] = 1;                       // e_phnum
  put32(52 + 0, 1);                    // PT_LOAD
  put32(52 + 4, 0);                    // p_offset
  put32(52 + 12, LINK_PHYS_BASE);      // p_paddr
  put32(52 + 16, 52 + 32);             // p_filesz
  put32(52 + 20, 52 + 32);             // p_memsz
  set(lzma_literal_stream(elf), static_cast<u32>(elf.size()), init_size);
}

u8* storage() { return payload_storage; }
}  // namespace test_payload
