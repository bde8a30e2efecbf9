#pragma once
// The privileged or flag-changing instructions the processor feature probe
// needs, one routine each. The target's bodies are inline assembly
// (extract/hw/cpu_instructions.cpp); host tests replace them with a
// simulated processor (tests/support/cpu_instructions.cpp).
#include "image/types.h"

// Writes EFLAGS with the bits of `mask` inverted, reads it back, restores
// the value it had at entry and returns the bits that changed.
u32 cpu_eflags_invert_and_compare(u32 mask);
// CPUID with EAX = leaf and ECX = subleaf; EAX, EBX, ECX, EDX into regs.
void cpu_cpuid(u32 leaf, u32 subleaf, u32 regs[4]);
u32 cpu_cr0_read();
void cpu_cr0_write(u32 value);
// FNINIT, then FNSTSW into *status and FNSTCW into *control. Without a
// coprocessor nothing is stored.
void cpu_fpu_init_and_store(u16* status, u16* control);
