/*
 * Probes the processor once, recording feature words, family and model in cpu_info and the vendor
 * text in processor_vendor. cpu_features_read first tests for a coprocessor with FNINIT. It then
 * checks whether the EFLAGS ID bit can be toggled; only if so does it use CPUID, reading the
 * standard and extended leaves into fixed words of cpu_info.flags. cpu_feature_test triggers the
 * probe on first use, so callers need no setup order. After that, cpu_features_collected makes
 * every later call return at once.
 */
#include "extract/cpu_features.h"

#include "extract/cpu_instructions.h"

cpu_record cpu_info;
char processor_vendor[13];
u8 cpu_features_collected;

namespace {

constexpr u32 CR0_EM = 1u << 2;
constexpr u32 CR0_TS = 1u << 3;
constexpr u16 FPU_CONTROL_MASK = 0x103f;
constexpr u16 FPU_CONTROL_AFTER_INIT = 0x003f;

constexpr u32 LEAF_VENDOR = 0;
constexpr u32 LEAF_FEATURES = 1;
constexpr u32 LEAF_STRUCTURED = 7;
constexpr u32 LEAF_EXT_MAX = 0x80000000;
constexpr u32 LEAF_EXT_FEATURES = 0x80000001;
constexpr u32 LEAF_ENCRYPTION = 0x8000001f;
constexpr u32 SME_SUPPORTED = 1u << 31;

// Words of cpu_info.flags that the probe fills.
constexpr u32 WORD_LEAF1_EDX = 0;
constexpr u32 WORD_EXT1_EDX = 1;
constexpr u32 WORD_LEAF1_ECX = 4;
constexpr u32 WORD_EXT1_ECX = 6;
constexpr u32 WORD_LEAF7_ECX = 16;

enum { EAX, EBX, ECX, EDX };

void set_feature(u32 feature) { cpu_info.flags[feature / 32] |= 1u << (feature % 32); }

void cpuid_regs(u32 leaf, u32 regs[4]) { cpuid_read(leaf, 0, &regs[EAX], &regs[EBX], &regs[ECX], &regs[EDX]); }

// A coprocessor answers FNINIT with a clear status word and the default
// control word; without one the presets stay.
bool fpu_present() {
  u16 status = 0xffff;
  u16 control = 0xffff;
  u32 cr0 = cpu_cr0_read();
  // With EM or TS set in CR0, FNINIT raises a device-not-available fault, so both are cleared
  // first. They are not restored afterwards.
  if (cr0 & (CR0_EM | CR0_TS)) cpu_cr0_write(cr0 & ~(CR0_EM | CR0_TS));
  cpu_fpu_init_and_store(&status, &control);
  return status == 0 && (control & FPU_CONTROL_MASK) == FPU_CONTROL_AFTER_INIT;
}

void read_vendor(const u32 regs[4]) {
  const u32 parts[3] = {regs[EBX], regs[EDX], regs[ECX]};
  // Bytes are taken lowest first from EBX, EDX, then ECX, four from each: byte i comes from part i
  // / 4 at bit 8 * (i % 4). Index 12 is not written.
  for (u32 i = 0; i < 12; ++i) processor_vendor[i] = static_cast<char>(parts[i / 4] >> (8 * (i % 4)));
}

void read_identity(u32 eax) {
  s32 family = (eax >> 8) & 0xf;
  s32 model = (eax >> 4) & 0xf;
  // Extended model bits move into the high nibble. For eax 0x000306a9, family is 6 and model is
  // 0xa + 0x30 = 0x3a.
  if (family > 5) model += (eax >> 12) & 0xf0;
  cpu_info.family = family;
  cpu_info.level = family;
  cpu_info.model = model;
}

void read_standard_leaves() {
  u32 regs[4];
  cpuid_regs(LEAF_VENDOR, regs);
  u32 max_leaf = regs[EAX];
  read_vendor(regs);
  // A maximum leaf above 0xffff is not taken as valid, and leaf 1 is then skipped.
  if (max_leaf >= LEAF_FEATURES && max_leaf <= 0xffff) {
    cpuid_regs(LEAF_FEATURES, regs);
    cpu_info.flags[WORD_LEAF1_ECX] = regs[ECX];
    cpu_info.flags[WORD_LEAF1_EDX] = regs[EDX];
    read_identity(regs[EAX]);
  }
  if (max_leaf > 6) {
    cpuid_regs(LEAF_STRUCTURED, regs);
    cpu_info.flags[WORD_LEAF7_ECX] = regs[ECX];
  }
}

void read_extended_leaves() {
  u32 regs[4];
  cpuid_regs(LEAF_EXT_MAX, regs);
  u32 max_leaf = regs[EAX];
  if (max_leaf >= LEAF_EXT_FEATURES && max_leaf <= 0x8000ffff) {
    cpuid_regs(LEAF_EXT_FEATURES, regs);
    cpu_info.flags[WORD_EXT1_ECX] = regs[ECX];
    cpu_info.flags[WORD_EXT1_EDX] = regs[EDX];
  }
  if (max_leaf >= LEAF_ENCRYPTION) {
    cpuid_regs(LEAF_ENCRYPTION, regs);
    if (regs[EBX] & SME_SUPPORTED) set_feature(CPU_FEATURE_SME);
  }
}

}  // namespace

int eflags_bit_toggles(u32 mask) { return (cpu_eflags_invert_and_compare(mask) & mask) != 0; }

void cpuid_read(u32 leaf, u32 subleaf, u32* eax, u32* ebx, u32* ecx, u32* edx) {
  u32 regs[4];
  cpu_cpuid(leaf, subleaf, regs);
  *eax = regs[EAX];
  *ebx = regs[EBX];
  *ecx = regs[ECX];
  *edx = regs[EDX];
}

void cpu_features_read() {
  if (cpu_features_collected) return;
  cpu_features_collected = 1;
  if (fpu_present()) set_feature(CPU_FEATURE_FPU);
  if (!eflags_bit_toggles(EFLAGS_ID)) return;
  read_standard_leaves();
  read_extended_leaves();
}

bool cpu_feature_test(u32 feature) {
  cpu_features_read();
  return (cpu_info.flags[feature / 32] >> (feature % 32)) & 1;
}
