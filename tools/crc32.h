#pragma once
// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320, initial value and
// final xor all ones): the image checksum.
#include <cstddef>
#include <cstdint>

uint32_t crc32_ieee(const uint8_t* data, size_t length);
