#pragma once
// A simulated processor behind the probe's instruction routines
// (extract/cpu_instructions.h). Tests set it up, run the probe and look at
// what it was asked.
#include <stdint.h>

#include <array>
#include <map>
#include <vector>

namespace test_cpu {
struct processor {
  uint32_t eflags = 0x2;
  uint32_t eflags_writable = 0;   // bits a write to EFLAGS can change
  uint32_t cr0 = 0x11;
  bool has_fpu = true;
  std::map<uint32_t, std::array<uint32_t, 4>> leaves;  // EAX, EBX, ECX, EDX; absent = all 0
  std::vector<uint32_t> leaves_read;
  int cr0_writes = 0;
  int fpu_inits = 0;
};
// The processor the routines act on; reset to a fresh one per test.
processor& state();
void reset();
}  // namespace test_cpu
