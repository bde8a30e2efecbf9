/*
 * Backs phys_ptr with the most recently constructed test_phys::memory. Each constructor makes
 * itself the mapped buffer, and its destructor clears that only if it is still the mapped one.
 * Every read goes through at(), which aborts for any address outside [0, size).
 */
#include "tests/support/phys_memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "extract/phys_memory.h"

namespace {
test_phys::memory* mapped;
}

// Reads outside the simulated range are faults of the code under test.
const u8* phys_ptr(u32 address) {
  if (!mapped) {
    fprintf(stderr, "phys_ptr(0x%x) without simulated memory\n", address);
    abort();
  }
  return mapped->at(address);
}

namespace test_phys {
memory::memory(size_t size) : bytes_(size) { mapped = this; }
memory::~memory() {
  if (mapped == this) mapped = nullptr;
}
uint8_t* memory::at(uint32_t address) {
  if (address >= bytes_.size()) {
    fprintf(stderr, "physical address 0x%x outside simulated memory\n", address);
    abort();
  }
  return bytes_.data() + address;
}
void memory::put(uint32_t address, const void* bytes, size_t length) {
  memcpy(at(address), bytes, length);
}
}  // namespace test_phys
