// Choice and allocation of an aligned slot inside conventional memory.
#include "uefi/efi_aligned_slot.h"

#include <gtest/gtest.h>

#include "tests/fake_firmware/fake_memory.h"

using namespace fake_uefi;

namespace {
// The kernel buffer request of the boot flow.
constexpr u32 kernel_size = 0x8ce000, two_mib = 0x200000, low = 0x1000000, high = 0x1fffffff;

// Converts bytes to 4 KiB pages, rounding down.
constexpr u64 pages(u64 bytes) { return bytes >> 12; }
memory_region conventional(u64 start, u64 end, u64 attribute = EFI_MEMORY_WB) {
  // Describes [start, end) as conventional memory, write-back unless another attribute is given.
  return {start, pages(end - start), EfiConventionalMemory, attribute};
}

struct placement {
  efi_status status;
  u32 address;
};

placement place(std::vector<memory_region> map, u32 random, u32 size = kernel_size,
                u32 alignment = two_mib, u32 lowest = low, u32 highest = high) {
  fake_firmware fw;
  fake_memory memory(fw, std::move(map));
  // Sentinel value: a failed placement must leave the output untouched.
  u32 address = 0xdeadbeef;
  // Every call runs on its own fake firmware and map, so no allocation carries over between cases.
  placement p{efi_alloc_aligned_slot(size, alignment, &address, random, EfiLoaderCode, lowest,
                                     highest),
              address};
  EXPECT_EQ(fw.live_pool_count(), 0u) << "the private snapshot must be freed";
  if (p.status == EFI_SUCCESS) {
    EXPECT_EQ(memory.live_pages.at(address).type, EfiLoaderCode);
    // Pages are the size rounded up: 0x8ce000 bytes give 0x8ce pages, and 0x3000 bytes give 3.
    EXPECT_EQ(memory.live_pages.at(address).pages, (size + 0xfff) >> 12);
  }
  return p;
}
}  // namespace

TEST(AlignedSlot, FirstFreeSlotOfTheOvmfLikeMapIsNotSixteenMib) {
  const placement p = place(fake_memory::ovmf_like_map(), 0);
  EXPECT_EQ(p.status, EFI_SUCCESS);
  EXPECT_EQ(p.address, 0x1800000u);
}

TEST(AlignedSlot, RandomValueNumbersTheSlotsInMapOrder) {
  // In wide, slots run from 0x1000000 (the lowest allowed) to 0x7600000, the last 2 MiB multiple s
  // with s + 0x8ce000 <= 0x8000000. That makes 52 slots in all.
  const std::vector<memory_region> wide = {conventional(0x100000, 0x8000000)};
  // The slots of four are 0x1000000, 0x1200000, 0x1400000 and 0x1600000. A slot at 0x1800000 would
  // end at 0x20ce000, past the region.
  const std::vector<memory_region> four = {conventional(0x1000000, 0x2000000)};
  // A region above the limit and the second region listed first: map order,
  // not address order, numbers the slots.
  const std::vector<memory_region> two = {conventional(0x10000000, 0x10a00000),
                                          conventional(0x1000000, 0x1a00000)};
  // An empty descriptor at 0 first: its end must not wrap into phantom slots.
  const std::vector<memory_region> empty_first = {conventional(0, 0), conventional(0x3000000, 0x4000000)};
  // The slot index is random * count >> 32. With four slots, 0x40000000 picks slot 1, 0x80000000
  // picks 2 and 0xffffffff picks 3. Each region of two holds a single slot, and the one listed
  // first is slot 0.
  struct { const std::vector<memory_region>* map; u32 random; u32 address; } cases[] = {
      {&wide, 0, 0x1000000},            {&wide, 0xffffffff, 0x7600000},  // 52 slots
      {&four, 0, 0x1000000},            {&four, 0x40000000, 0x1200000},
      {&four, 0x80000000, 0x1400000},   {&four, 0xffffffff, 0x1600000},
      {&two, 0, 0x10000000},            {&two, 0xffffffff, 0x1000000},
      {&empty_first, 0, 0x3000000},
  };
  for (const auto& c : cases) {
    const placement p = place(*c.map, c.random);
    EXPECT_EQ(p.status, EFI_SUCCESS);
    EXPECT_EQ(p.address, c.address) << std::hex << c.random;
  }
}

TEST(AlignedSlot, MemoryThatOffersNoSlot) {
  // Each map fails for its own reason: too high; too small (0x1000000 + 0x8ce000 runs past
  // 0x1800000); hot-pluggable; a type other than conventional; below the lowest address; or no
  // pages.
  const std::vector<std::vector<memory_region>> maps = {
      {conventional(0x20000000, 0x30000000)},                        // wholly above the limit
      {conventional(0x1000000, 0x1800000)},                          // too small
      {conventional(0x1000000, 0x2000000, EFI_MEMORY_HOT_PLUGGABLE)},
      {{0x1000000, pages(0x1000000), EfiBootServicesData}},
      {{0x1000000, pages(0x1000000), EfiLoaderCode}},
      {conventional(0x100000, 0x1000000)},                           // below the lowest
      {conventional(0, 0)},                                          // no pages
  };
  for (size_t i = 0; i < maps.size(); ++i) {
    const placement p = place(maps[i], 0);
    EXPECT_EQ(p.status, EFI_OUT_OF_RESOURCES) << i;
    // On failure the sentinel must still be in place.
    EXPECT_EQ(p.address, 0xdeadbeefu) << i;
  }
}

TEST(AlignedSlot, RegionEndingBelowTheSizeHasNoSlotEvenWithLowestZero) {
  // A 16 KiB region cannot hold 32 KiB, even when a lowest of 0 sets no floor.
  const placement p = place({conventional(0x1000, 0x5000)}, 0, 0x8000, 0x1000, 0, 0xffffffff);
  EXPECT_EQ(p.status, EFI_OUT_OF_RESOURCES);
}

TEST(AlignedSlot, ReliableMemoryWinsWheneverItHasASlot) {
  const std::vector<memory_region> map = {
      conventional(0x1000000, 0x8000000),
      conventional(0x10000000, 0x10a00000, EFI_MEMORY_WB | EFI_MEMORY_MORE_RELIABLE),
  };
  for (u32 random : {0u, 0xffffffffu}) {
    // highest is raised to 0x7fffffff so that the reliable region is in range. For either random
    // value its one slot is taken instead of any of the 52 in the plain region.
    const placement p = place(map, random, kernel_size, two_mib, low, 0x7fffffff);
    EXPECT_EQ(p.address, 0x10000000u) << random;
  }
  // Reliable memory without a slot does not count.
  const std::vector<memory_region> small = {
      conventional(0x1000000, 0x1400000, EFI_MEMORY_MORE_RELIABLE),
      conventional(0x3000000, 0x4000000),
  };
  // The 4 MiB reliable region is smaller than 0x8ce000, so the plain region at 0x3000000 serves.
  EXPECT_EQ(place(small, 0).address, 0x3000000u);
}

TEST(AlignedSlot, SmallAlignmentIsAPageAndLowestZeroIsTheAlignment) {
  const std::vector<memory_region> map = {conventional(0x0, 0x20000)};
  for (u32 alignment : {0u, 512u}) {
    const placement p = place(map, 0, 0x3000, alignment, 0, 0xffffffff);
    EXPECT_EQ(p.status, EFI_SUCCESS);
    // Alignment 0 or 512 acts as 4 KiB, and a lowest of 0 is raised to that alignment, so the
    // first slot is 0x1000.
    EXPECT_EQ(p.address, 0x1000u) << alignment;  // never address 0
  }
  const placement last = place(map, 0xffffffff, 0x3000, 0x1000, 0, 0xffffffff);
  // Slots run from 0x1000 to 0x1d000 (0x1d000 + 0x3000 ends at 0x20000), 29 in all, and 0xffffffff
  // picks the last.
  EXPECT_EQ(last.address, 0x1d000u);
}

TEST(AlignedSlot, RefusedAddressIsNotRetriedElsewhere) {
  fake_firmware fw;
  fake_memory memory(fw, {conventional(0x1000000, 0x4000000)});
  fw.fail_call("AllocatePages", EFI_NOT_FOUND);
  u32 address = 7;
  EXPECT_EQ(efi_alloc_aligned_slot(kernel_size, two_mib, &address, 0, EfiLoaderCode, low, high),
            EFI_NOT_FOUND);
  // A refused allocation leaves the output alone, makes exactly one AllocatePages call and still
  // frees the map snapshot.
  EXPECT_EQ(address, 7u);
  EXPECT_EQ(fw.calls("AllocatePages"), 1u);
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

TEST(AlignedSlot, SnapshotFailureIsPassedOn) {
  fake_firmware fw;
  fake_memory memory(fw);
  fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES);
  u32 address = 7;
  EXPECT_EQ(efi_alloc_aligned_slot(kernel_size, two_mib, &address, 0, EfiLoaderCode, low, high),
            EFI_OUT_OF_RESOURCES);
  // Without a snapshot there is no slot to choose, so no page allocation is attempted.
  EXPECT_EQ(fw.calls("AllocatePages"), 0u);
}
