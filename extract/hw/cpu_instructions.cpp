/*
 * Inline-assembly bodies of the probe's privileged and flag-changing instructions for the i386
 * target.
 */
#include "extract/cpu_instructions.h"

u32 cpu_eflags_invert_and_compare(u32 mask) {
  u32 before, after;
  // One asm block: nothing may touch EFLAGS between the write and the read.
  asm volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "ri"(mask)
      : "cc", "memory");
  // The bits that differ between the entry value and the read-back are the ones the processor
  // allowed to change. EFLAGS has already been restored by then.
  return before ^ after;
}

void cpu_cpuid(u32 leaf, u32 subleaf, u32 regs[4]) {
  asm volatile("cpuid"
               : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
               : "a"(leaf), "c"(subleaf));
}

u32 cpu_cr0_read() {
  u32 value;
  asm volatile("movl %%cr0, %0" : "=r"(value));
  return value;
}

void cpu_cr0_write(u32 value) { asm volatile("movl %0, %%cr0" : : "r"(value) : "memory"); }

// The "+m" constraints keep the caller's presets in memory, so without a coprocessor the stored
// values stay as they were.
void cpu_fpu_init_and_store(u16* status, u16* control) {
  asm volatile(
      "fninit\n\t"
      "fnstsw %0\n\t"
      "fnstcw %1"
      : "+m"(*status), "+m"(*control)
      :
      : "memory");
}
