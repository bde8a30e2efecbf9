/*
 * Builds the 256-entry table for the reflected CRC-32 polynomial and computes CRC-32 over physical
 * memory through phys_ptr. crc32_init must run before crc32_of, since the table starts zeroed in
 * .bss.
 */
#include "payload/crc32.h"

#include "payload/memory_window.h"

namespace {
constexpr uint32_t CRC32_POLY_REFLECTED = 0xEDB88320;
uint32_t crc_table[256];  // .bss, filled by crc32_init
}  // namespace

void crc32_init() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CRC32_POLY_REFLECTED ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

uint32_t crc32_of(uint64_t address, uint32_t length) {
  const volatile uint8_t* p = phys_ptr<uint8_t>(address);
  uint32_t crc = 0xffffffff;
  for (uint32_t i = 0; i < length; ++i) crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffff;
}
