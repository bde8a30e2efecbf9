#pragma once
// The processor's identity and feature words, collected once per boot.
#include "image/types.h"

constexpr u32 CPU_FEATURE_WORDS = 22;

// Feature number k is bit k % 32 of flags[k / 32].
struct cpu_record {
  s32 level;
  s32 family;
  s32 model;
  u32 flags[CPU_FEATURE_WORDS];
};
static_assert(sizeof(cpu_record) == 100);

constexpr u32 EFLAGS_ID = 0x200000;
constexpr u32 CPU_FEATURE_FPU = 0;
constexpr u32 CPU_FEATURE_SME = 8 * 32 + 4;  // leaf 0x8000001F EBX bit 31

extern cpu_record cpu_info;
// CPUID leaf 0 EBX, EDX, ECX; the 13th byte stays 0.
extern char processor_vendor[13];
// Set by the first cpu_features_read.
extern u8 cpu_features_collected;

// 1 when a bit of `mask` in EFLAGS can be changed; EFLAGS is left as it was.
int eflags_bit_toggles(u32 mask);
void cpuid_read(u32 leaf, u32 subleaf, u32* eax, u32* ebx, u32* ecx, u32* edx);
// Fills cpu_info and processor_vendor at the first call only.
void cpu_features_read();
// `feature` must be below CPU_FEATURE_WORDS * 32.
bool cpu_feature_test(u32 feature);
