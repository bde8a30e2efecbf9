/*
 * Implements the probe's instruction routines over test_cpu's single processor value, recording
 * the leaves read, CR0 writes and FPU initialisations.
 */
#include "tests/support/cpu_instructions.h"

#include "extract/cpu_instructions.h"

namespace test_cpu {
namespace {
processor current;
}
processor& state() { return current; }
void reset() { current = processor{}; }
}  // namespace test_cpu

using test_cpu::state;

// EFLAGS itself is left unchanged; the result equals mask & eflags_writable, for example 0 on a
// processor with no writable bits.
u32 cpu_eflags_invert_and_compare(u32 mask) {
  u32 before = state().eflags;
  u32 after = before ^ (mask & state().eflags_writable);
  return before ^ after;
}

// Lookup is by leaf alone, and an absent leaf fills all four registers with 0.
void cpu_cpuid(u32 leaf, u32 subleaf, u32 regs[4]) {
  state().leaves_read.push_back(leaf);
  auto found = state().leaves.find(leaf);
  for (int i = 0; i < 4; ++i) regs[i] = found == state().leaves.end() ? 0 : found->second[i];
}

u32 cpu_cr0_read() { return state().cr0; }

void cpu_cr0_write(u32 value) {
  state().cr0 = value;
  ++state().cr0_writes;
}

// An x87 answers FNINIT only while CR0.EM and CR0.TS are clear.
void cpu_fpu_init_and_store(u16* status, u16* control) {
  ++state().fpu_inits;
  if (!state().has_fpu || (state().cr0 & 0xc)) return;
  *status = 0;
  *control = 0x037f;
}
