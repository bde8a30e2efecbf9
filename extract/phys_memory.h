#pragma once
// Firmware memory by physical address. On the target paging is off and
// segments are flat, so an address is its own pointer (extract/hw); host
// tests map the range onto a buffer of simulated memory (tests/support).
#include "image/types.h"

const u8* phys_ptr(u32 address);

inline u16 phys_read16(u32 address) {
  const u8* p = phys_ptr(address);
  return static_cast<u16>(p[0] | p[1] << 8);
}

inline u32 phys_read32(u32 address) {
  const u8* p = phys_ptr(address);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}
