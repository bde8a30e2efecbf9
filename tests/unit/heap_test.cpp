/*
 * Tests the bump heap. It hands out 8-byte-aligned blocks upward from core_heap_next between
 * core_heap_base and core_heap_limit and counts live blocks in core_heap_live. When heap_release
 * drops that count to zero, core_heap_next goes back to the base. HeapTest points the globals at
 * the static core_heap_area with next unset, and tests that run several sequences call SetUp again
 * between them.
 */
#include "extract/heap.h"

#include <gtest/gtest.h>

namespace {
struct heap_globals {
  u32 base, limit, next;
  s32 live;
  bool operator==(const heap_globals&) const = default;
};

// Captures all four heap globals at once, so a test can prove that a call changed none of them.
heap_globals snapshot() { return {core_heap_base, core_heap_limit, core_heap_next, core_heap_live}; }

// Keeps the low 32 bits, the width of the heap globals.
u32 addr(void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = addr(core_heap_area);
    core_heap_base = base;
    core_heap_limit = base + CORE_HEAP_AREA_SIZE;
    core_heap_next = 0;
    core_heap_live = 0;
  }
  u32 base = 0;
};

TEST_F(HeapTest, AreaIsAlignedAndZeroed) {
  EXPECT_EQ(base % 8, 0u);
  for (u8 b : core_heap_area) ASSERT_EQ(b, 0);
}

// One fresh heap per case: the sizes of successive allocations and the
// address each must get (0 = null).
struct alloc_case {
  const char* name;
  std::vector<s32> sizes;
  std::vector<u32> offsets;  // from the base; ~0u for null
};

// All-ones offset that marks an allocation expected to return null.
constexpr u32 NONE = ~0u;

TEST_F(HeapTest, AllocationSequences) {
  const alloc_case cases[] = {
      {"largest block fits", {0xffff}, {0}},
      {"block ending at the limit fails", {0x10000}, {NONE}},
      {"size 0 gives the aligned start", {3, 0, 0}, {0, 8, 8}},
      {"blocks are 8-byte aligned", {5, 5, 1}, {0, 8, 16}},
      {"exhausted heap fails even small blocks", {0x10000, 8, 0}, {NONE, NONE, NONE}},
      {"exhaustion from a later block", {0x8000, 0x8000, 0}, {0, NONE, NONE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each sequence starts from an empty heap.
    SetUp();
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      void* p = heap_alloc(c.sizes[i]);
      if (c.offsets[i] == NONE) {
        EXPECT_EQ(p, nullptr) << "allocation " << i;
      } else {
        EXPECT_EQ(addr(p), base + c.offsets[i]) << "allocation " << i;
      }
    }
  }
}

// A size-0 block is counted as live but does not move next: after a 5-byte block at base, it gets
// base + 8 and next stays at base + 8.
TEST_F(HeapTest, SizeZeroCountsAsLiveAndLeavesNextAtItsStart) {
  ASSERT_NE(heap_alloc(5), nullptr);
  EXPECT_EQ(addr(heap_alloc(0)), base + 8);
  EXPECT_EQ(core_heap_next, base + 8);
  EXPECT_EQ(core_heap_live, 2);
}

TEST_F(HeapTest, NegativeSizeChangesNothing) {
  ASSERT_NE(heap_alloc(5), nullptr);
  heap_globals before = snapshot();
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(heap_alloc(INT32_MIN), nullptr);
  EXPECT_TRUE(snapshot() == before);
}

// A failed request still moves next past the limit, so every later request fails until a release
// resets the heap.
TEST_F(HeapTest, FailedAllocationKeepsTheAdvance) {
  EXPECT_EQ(heap_alloc(0x10000), nullptr);
  EXPECT_EQ(core_heap_next, base + 0x10000);
  EXPECT_EQ(core_heap_live, 0);
}

// The first release drops live from 2 to 1 and leaves next alone; the second reaches 0 and resets
// next to base, so the next block reuses the first block's address.
TEST_F(HeapTest, LastReleaseResetsToTheBase) {
  void* first = heap_alloc(100);
  void* second = heap_alloc(100);
  heap_release();
  EXPECT_EQ(core_heap_next, addr(second) + 100);  // one block still live
  heap_release();
  EXPECT_EQ(core_heap_next, base);
  EXPECT_EQ(heap_alloc(100), first);
}

TEST_F(HeapTest, ReleaseRecoversFromExhaustion) {
  ASSERT_NE(heap_alloc(16), nullptr);
  ASSERT_EQ(heap_alloc(0x10000), nullptr);
  ASSERT_EQ(heap_alloc(8), nullptr);
  heap_release();
  EXPECT_EQ(addr(heap_alloc(0xffff)), base);
}

TEST_F(HeapTest, NoLimitNeverRunsOut) {
  // A limit of 0 disables the bound check.
  core_heap_limit = 0;
  // Addresses are only computed, never touched.
  EXPECT_EQ(addr(heap_alloc(0x7fffffff)), base);
  // The second block starts at the end of the first, rounded up to 8.
  EXPECT_EQ(addr(heap_alloc(1)), (base + 0x7fffffffu + 7) & ~7u);
}

TEST_F(HeapTest, UnsetNextStartsAtAnUnalignedBaseRoundedUp) {
  // With next unset, the first block starts at the base rounded up to 8: base + 3 becomes base +
  // 8.
  core_heap_base = base + 3;
  EXPECT_EQ(addr(heap_alloc(1)), base + 8);
}
}  // namespace
