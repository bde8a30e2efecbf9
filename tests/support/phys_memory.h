#pragma once
// Simulated physical memory for host tests of code that reads firmware
// memory by physical address: a zeroed buffer that stands for the
// addresses [0, size).
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test_phys {
class memory {
 public:
  explicit memory(size_t size);
  ~memory();
  uint8_t* at(uint32_t address);
  void put(uint32_t address, const void* bytes, size_t length);
  void put16(uint32_t address, uint16_t value) { put(address, &value, 2); }
  void put32(uint32_t address, uint32_t value) { put(address, &value, 4); }
  void put64(uint32_t address, uint64_t value) { put(address, &value, 8); }

 private:
  std::vector<uint8_t> bytes_;
};
}  // namespace test_phys
