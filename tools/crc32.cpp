/*
 * Computes the reflected CRC-32 one bit at a time, with no lookup table.
 */
#include "tools/crc32.h"

uint32_t crc32_ieee(const uint8_t* data, size_t length) {
  uint32_t crc = 0xffffffff;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return ~crc;
}
