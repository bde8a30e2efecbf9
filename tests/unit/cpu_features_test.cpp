/*
 * Exercises the CPU feature probe against test_cpu's programmable processor. The fake provides the
 * EFLAGS bits that toggle, CR0, whether an FPU answers, and a table of CPUID leaves, and it
 * records the leaves read and the CR0 writes. The probe runs once, through cpu_features_read or
 * lazily through cpu_feature_test. It fills processor_vendor, cpu_info's family, model and level,
 * and the flag words. cpu_features_collected makes any later read do nothing. SetUp recreates the
 * zeroed state the probe finds at boot, and loops call SetUp again to reset between rows.
 */
#include "extract/cpu_features.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/cpu_instructions.h"

namespace {

// CR0 bits 2 (EM) and 3 (TS).
constexpr u32 CR0_EM_TS = 0xc;

// "GenuineIntel" as CPUID leaf 0 returns it in EBX, EDX, ECX.
constexpr u32 GENU = 0x756e6547, INEI = 0x49656e69, NTEL = 0x6c65746e;

class CpuProbe : public ::testing::Test {
 protected:
  // Shared fake processor state, reset at the start of each SetUp.
  test_cpu::processor& cpu = test_cpu::state();

  // What the clearing of the zero-initialised data gives the probe at boot.
  void SetUp() override {
    test_cpu::reset();
    cpu_info = {};
    memset(processor_vendor, 0, sizeof processor_vendor);
    cpu_features_collected = 0;
    // Only ID can toggle, so CPUID counts as present unless a test clears this.
    cpu.eflags_writable = EFLAGS_ID;
  }

  // Sets what CPUID leaf number returns in EAX, EBX, ECX and EDX.
  void leaf(u32 number, u32 eax, u32 ebx, u32 ecx, u32 edx) { cpu.leaves[number] = {eax, ebx, ecx, edx}; }
};

TEST_F(CpuProbe, EflagsBitToggles) {
  cpu.eflags_writable = 0x40000;  // AC only
  EXPECT_EQ(eflags_bit_toggles(0x40000), 1);
  // 0x240000 holds both AC and ID. With only AC writable the result is still 1, so one changing
  // bit of the mask is enough.
  EXPECT_EQ(eflags_bit_toggles(0x240000), 1);
  EXPECT_EQ(eflags_bit_toggles(EFLAGS_ID), 0);
}

TEST_F(CpuProbe, WithoutCpuidOnlyTheFpuTestCounts) {
  cpu.eflags_writable = 0;
  leaf(0, 1, GENU, NTEL, INEI);
  // Without CPUID the lazy probe still runs the FPU test, whose result is bit 0 of flags[0].
  EXPECT_TRUE(cpu_feature_test(CPU_FEATURE_FPU));
  EXPECT_TRUE(cpu.leaves_read.empty());
  EXPECT_STREQ(processor_vendor, "");
  EXPECT_EQ(cpu_info.family, 0);
  EXPECT_EQ(cpu_info.flags[0], 1u);
}

TEST_F(CpuProbe, FpuTestClearsEmAndTsOnlyWhenSet) {
  struct {
    u32 cr0;
    bool has_fpu;
    int writes;
    bool fpu_bit;
  } cases[] = {
      {0x11 | CR0_EM_TS, true, 1, true},
      {0x11 | 0x4, false, 1, false},
      {0x11, true, 0, true},
      {0x11, false, 0, false},
  };
  for (auto& c : cases) {
    SetUp();
    cpu.eflags_writable = 0;
    cpu.cr0 = c.cr0;
    cpu.has_fpu = c.has_fpu;
    cpu_features_read();
    // EM and TS end up clear in every row, but CR0 is written only when one of them was set. EM
    // alone (0x4) still costs one write.
    EXPECT_EQ(cpu.cr0, c.cr0 & ~CR0_EM_TS) << std::hex << c.cr0;
    EXPECT_EQ(cpu.cr0_writes, c.writes);
    // The FPU bit follows whether the FPU answered, not CR0.
    EXPECT_EQ(cpu_info.flags[0], c.fpu_bit ? 1u : 0u);
  }
}

TEST_F(CpuProbe, FillsVendorIdentityAndFeatureWords) {
  // The leaf's registers are given as EBX, ECX, EDX, while the vendor string is assembled from
  // EBX, EDX and ECX.
  leaf(0, 0xd, GENU, NTEL, INEI);
  leaf(1, 0x000906e9, 0, 0x7ffafbff, 0xbfebfbfe);  // FPU bit clear in EDX
  leaf(7, 0, 0x11, 0x22, 0x33);
  leaf(0x80000000, 0x8000001f, 0, 0, 0);
  leaf(0x80000001, 0, 0, 0x121, 0x2c100800);
  leaf(0x8000001f, 0, 0x80000000, 0, 0);
  EXPECT_FALSE(cpu_feature_test(CPU_FEATURE_FPU));  // leaf 1 EDX replaces the FNINIT result
  EXPECT_STREQ(processor_vendor, "GenuineIntel");
  EXPECT_EQ(cpu_info.family, 6);
  EXPECT_EQ(cpu_info.level, 6);
  // 0x000906e9 has family 6, model 0xe and extended model 9, which combine into model 0x9e. level
  // copies the family.
  EXPECT_EQ(cpu_info.model, 0x9e);
  // Word layout checked below: word 0 is leaf 1 EDX, 1 is leaf 0x80000001 EDX, 4 is leaf 1 ECX, 6
  // is leaf 0x80000001 ECX and 16 is leaf 7 ECX. Word 8 gets only bit 4, for SME. The EBX and EDX
  // of leaf 7 are stored nowhere.
  u32 expected[CPU_FEATURE_WORDS] = {};
  expected[0] = 0xbfebfbfe;
  expected[1] = 0x2c100800;
  expected[4] = 0x7ffafbff;
  expected[6] = 0x121;
  expected[8] = 1u << 4;
  expected[16] = 0x22;
  for (u32 w = 0; w < CPU_FEATURE_WORDS; ++w) EXPECT_EQ(cpu_info.flags[w], expected[w]) << "word " << w;
  EXPECT_TRUE(cpu_feature_test(CPU_FEATURE_SME));
  EXPECT_TRUE(cpu_feature_test(4 * 32 + 0));
  // 0x7ffafbff has bit 0 set and bit 10 clear.
  EXPECT_FALSE(cpu_feature_test(4 * 32 + 10));
}

TEST_F(CpuProbe, SecondReadChangesNothing) {
  leaf(0, 1, GENU, NTEL, INEI);
  leaf(1, 0x00000f41, 0, 0, 0x1);
  cpu_features_read();
  cpu_record first = cpu_info;
  // The leaf count is saved so the second read can be shown to issue no CPUID at all.
  size_t reads = cpu.leaves_read.size();
  leaf(1, 0x000906e9, 0, 0xff, 0xff);
  cpu.cr0 |= CR0_EM_TS;
  cpu.has_fpu = false;
  cpu_features_read();
  EXPECT_EQ(memcmp(&first, &cpu_info, sizeof first), 0);
  EXPECT_EQ(cpu.leaves_read.size(), reads);
  // The FPU was initialised only once, and CR0 keeps the EM and TS bits the test set after the
  // first read.
  EXPECT_EQ(cpu.fpu_inits, 1);
  EXPECT_EQ(cpu.cr0 & CR0_EM_TS, CR0_EM_TS);
}

TEST_F(CpuProbe, IdentityFromLeafOne) {
  struct {
    u32 eax;
    s32 family, model;
  } cases[] = {
      {0x000906e0, 6, 0x9e},   // family 6, model 0xE, extended model 9
      {0x00a20f10, 0xf, 0x21}, // extended family 0xA ignored, extended model 2 added
      {0x00030540, 5, 4},      // family 5 takes no extended model
  };
  for (auto& c : cases) {
    // Resets the globals and the fake between rows, since the probe runs only once per reset.
    SetUp();
    leaf(0, 1, GENU, NTEL, INEI);
    leaf(1, c.eax, 0, 0, 0);
    cpu_features_read();
    EXPECT_EQ(cpu_info.family, c.family) << std::hex << c.eax;
    EXPECT_EQ(cpu_info.level, c.family);
    EXPECT_EQ(cpu_info.model, c.model) << std::hex << c.eax;
  }
}

TEST_F(CpuProbe, LeavesReadFollowTheReportedMaxima) {
  struct {
    u32 max_standard, max_extended;
    // Each row lists, in order, exactly the leaves the probe reads for the maxima reported by
    // leaves 0 and 0x80000000. Both of those leaves are read in every row.
    std::vector<u32> read;
  } cases[] = {
      {0, 0, {0, 0x80000000}},
      {6, 0x80000000, {0, 1, 0x80000000}},
      {7, 0x80000001, {0, 1, 7, 0x80000000, 0x80000001}},
      {0x10000, 0x8000001e, {0, 7, 0x80000000, 0x80000001}},
      {1, 0x8000001f, {0, 1, 0x80000000, 0x80000001, 0x8000001f}},
      {1, 0x80010000, {0, 1, 0x80000000, 0x8000001f}},
  };
  for (auto& c : cases) {
    SetUp();
    leaf(0, c.max_standard, GENU, NTEL, INEI);
    leaf(0x80000000, c.max_extended, 0, 0, 0);
    cpu_features_read();
    EXPECT_EQ(cpu.leaves_read, c.read) << std::hex << c.max_standard << " " << c.max_extended;
  }
}

TEST_F(CpuProbe, EncryptionBitNeedsEbxBit31) {
  leaf(0, 1, GENU, NTEL, INEI);
  leaf(0x80000000, 0x80000020, 0, 0, 0);
  // Every other bit of leaf 0x8000001f is set and SME still stays clear; EBX bit 31 is the bit
  // that sets it.
  leaf(0x8000001f, 0xffffffff, 0x7fffffff, 0xffffffff, 0xffffffff);
  EXPECT_FALSE(cpu_feature_test(CPU_FEATURE_SME));
  EXPECT_EQ(cpu_info.flags[8], 0u);
}

}  // namespace
