#pragma once
// What the kernel may read through its page tables: the identity-mapped
// first 3 GiB. Anything the loader names outside it is reported, not read.
#include <stdint.h>

constexpr uint64_t IDENTITY_LIMIT = 0xC0000000;

inline bool identity_readable(uint64_t address, uint64_t length) {
  return address < IDENTITY_LIMIT && length <= IDENTITY_LIMIT - address;
}

template <typename T>
inline const volatile T* phys_ptr(uint64_t address) {
  return reinterpret_cast<const volatile T*>(static_cast<uintptr_t>(address));
}

// Little-endian reads from physical memory, one byte at a time so that
// unaligned firmware structures are fine.
inline uint32_t phys_read32(uint64_t address) {
  const volatile uint8_t* p = phys_ptr<uint8_t>(address);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t phys_read64(uint64_t address) {
  return phys_read32(address) | (static_cast<uint64_t>(phys_read32(address + 4)) << 32);
}
