#pragma once
// CRC-32 (IEEE 802.3, reflected, the zlib one) of physical memory.
#include <stdint.h>

void crc32_init();
uint32_t crc32_of(uint64_t address, uint32_t length);
