// Memory map snapshots and page allocation against the fake firmware.
#include "uefi/efi_memory_map.h"

#include <gtest/gtest.h>

#include "tests/fake_firmware/fake_boot_flow.h"

using namespace fake_uefi;

namespace {
// Builds count regions 0x10000 apart from 0x2000000, alternating boot services data and
// conventional memory; region 3 starts at 0x2030000.
std::vector<memory_region> regions_of(unsigned count) {
  std::vector<memory_region> map;
  for (unsigned i = 0; i < count; ++i)
    map.push_back({0x2000000 + u64(i) * 0x10000, 0x10, i % 2 ? EfiConventionalMemory : EfiBootServicesData});
  return map;
}

// Members are built in declaration order, so fw exists before memory uses it, and memory exists
// before flow.
struct firmware {
  fake_firmware fw;
  fake_memory memory;
  fake_boot_flow flow{memory};
  explicit firmware(std::vector<memory_region> map = fake_memory::ovmf_like_map(), u32 stride = 48)
      : memory(fw, std::move(map), stride) {}
};
}  // namespace

// 40 descriptors of 48 bytes make 1920 bytes. The buffer has room for 32 more, (40 + 32) * 48 =
// 3456, and the pool block is 20 bytes larger than that.
TEST(MemoryMapSnapshot, SizesTheBlockFromTheProbeWithRoomForThirtyTwoMore) {
  firmware f(regions_of(40), 48);
  efi_memory_map_snapshot* map = nullptr;
  ASSERT_EQ(efi_snapshot_memory_map(&map, false), EFI_SUCCESS);
  EXPECT_EQ(map->BufferSize, 3456u);
  EXPECT_EQ(f.fw.live_pool.at(map).size, 3476u);
  EXPECT_EQ(f.fw.live_pool.at(map).type, EfiLoaderData);
  EXPECT_EQ(map->MemoryMapSize, 1920u);
  EXPECT_EQ(map->DescriptorSize, 48u);
  EXPECT_EQ(map->DescriptorVersion, 1u);
  EXPECT_EQ(map->MapKey, f.memory.map_key);
  EXPECT_EQ(efi_snapshot_descriptor(map, 3)->PhysicalStart, 0x2030000u);
  EXPECT_EQ(f.flow.tables.size(), 0u);
  // A snapshot made without installing belongs to the caller, who frees it.
  f.fw.boot_services.FreePool(map);
}

TEST(MemoryMapSnapshot, InstalledCopyIsReclaimableAndPublished) {
  firmware f;
  efi_memory_map_snapshot* map = nullptr;
  ASSERT_EQ(efi_snapshot_memory_map(&map, true), EFI_SUCCESS);
  EXPECT_EQ(f.fw.live_pool.at(map).type, EfiACPIReclaimMemory);
  EXPECT_EQ(f.flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID), map);
  // Read after the installation, so its key is still the current one.
  EXPECT_EQ(map->MapKey, f.memory.map_key);
  EXPECT_EQ(efi_snapshot_count(map), f.memory.regions.size());
}

TEST(MemoryMapSnapshot, GuidHasThePublishedByteOrder) {
  const u8 bytes[16] = {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42,
                        0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4};
  EXPECT_EQ(memcmp(&TAVRO_EFI_MEMMAP_SNAPSHOT_GUID, bytes, 16), 0);
}

// The probe must answer that a buffer is needed; EFI_SUCCESS or EFI_INVALID_PARAMETER there gives
// EFI_LOAD_ERROR before any pool is allocated.
TEST(MemoryMapSnapshot, ProbeThatDoesNotAskForABufferIsALoadError) {
  for (efi_status probe : {EFI_SUCCESS, EFI_INVALID_PARAMETER}) {
    firmware f;
    f.fw.fail_call("GetMemoryMap", probe);
    efi_memory_map_snapshot* map = nullptr;
    EXPECT_EQ(efi_snapshot_memory_map(&map, true), EFI_LOAD_ERROR);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(f.fw.pool_allocations, 0u);
  }
}

// nth picks which call fails, and GetMemoryMap 2 is the fill after the probe. Each failure is
// returned as is, the block is freed, and any table that was installed is withdrawn.
TEST(MemoryMapSnapshot, FailuresLeaveNoBlockAndNoTable) {
  struct failure_case {
    const char* service;
    unsigned nth;
    bool install;
  } cases[] = {
      {"AllocatePool", 1, false}, {"AllocatePool", 1, true},
      {"InstallConfigurationTable", 1, true},
      {"GetMemoryMap", 2, false}, {"GetMemoryMap", 2, true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + (c.install ? " installed" : " private"));
    firmware f;
    f.fw.fail_call(c.service, EFI_DEVICE_ERROR, c.nth);
    efi_memory_map_snapshot* map = nullptr;
    EXPECT_EQ(efi_snapshot_memory_map(&map, c.install), EFI_DEVICE_ERROR);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(f.fw.live_pool_count(), 0u);
    EXPECT_EQ(f.flow.tables.size(), 0u);
    EXPECT_EQ(f.fw.double_frees + f.fw.foreign_frees, 0u);
  }
}

TEST(MemoryMapSnapshot, WithdrawsTheTableBeforeFreeingTheBlock) {
  firmware f;
  f.fw.fail_call("GetMemoryMap", EFI_DEVICE_ERROR, 2);
  // These are statics because the replacement must be a captureless lambda to convert to the
  // service's function pointer type.
  static fake_firmware* fw;
  static bool block_alive_at_withdrawal;
  static efi_status (*install)(const efi_guid*, void*);
  fw = &f.fw;
  block_alive_at_withdrawal = false;
  install = f.fw.boot_services.InstallConfigurationTable;
  f.fw.boot_services.InstallConfigurationTable = [](const efi_guid* g, void* table) {
    // A null table is the withdrawal, and at that point the snapshot block must still be the one
    // live pool block.
    if (!table) block_alive_at_withdrawal = fw->live_pool.size() == 1;
    return install(g, table);
  };
  efi_memory_map_snapshot* map = nullptr;
  EXPECT_EQ(efi_snapshot_memory_map(&map, true), EFI_DEVICE_ERROR);
  EXPECT_TRUE(block_alive_at_withdrawal);
}

// The map grows between the probe and the fill. 10 regions leave room for 42, so growing by 32
// fits and growing by 33 does not; the second case fails with EFI_BUFFER_TOO_SMALL after exactly
// two GetMemoryMap calls and frees its block.
TEST(MemoryMapSnapshot, MapGrowingByMoreThanTheSpareRoomFailsWithoutRetry) {
  for (unsigned growth : {32u, 33u}) {
    firmware f(regions_of(10));
    // These are statics for the same reason: the AllocatePool replacement below can capture
    // nothing.
    static fake_memory* memory;
    static unsigned grow_by;
    memory = &f.memory;
    grow_by = growth;
    // The map grows when the block is allocated.
    f.fw.boot_services.AllocatePool = [](efi_memory_type t, efi_uintn size, void** block) {
      for (unsigned i = 0; i < grow_by; ++i)
        memory->regions.push_back({0x30000000 + u64(i) * 0x1000, 1, EfiBootServicesData});
      *block = memory->fw.allocate_pool(t, size);
      return EFI_SUCCESS;
    };
    efi_memory_map_snapshot* map = nullptr;
    const efi_status status = efi_snapshot_memory_map(&map, false);
    EXPECT_EQ(status, growth == 32 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL) << growth;
    EXPECT_EQ(f.fw.calls("GetMemoryMap"), 2u);
    EXPECT_EQ(f.fw.live_pool_count(), growth == 32 ? 1u : 0u);
  }
}

namespace {
struct pages_call {
  u32 kind, type, pages;
  u64 address;
};
// The calls seen by record_allocate; each case clears it first.
std::vector<pages_call> page_calls;
// Records each request, including the incoming address, which is the limit for AllocateMaxAddress,
// and always hands back 0x123000.
efi_status record_allocate(efi_allocate_type kind, efi_memory_type type, efi_uintn pages,
                           efi_physical_address* address) {
  page_calls.push_back({kind, type, pages, *address});
  *address = 0x123000;
  return EFI_SUCCESS;
}
std::vector<std::pair<u64, u32>> free_calls;
efi_status record_free(efi_physical_address address, efi_uintn pages) {
  free_calls.push_back({address, pages});
  return EFI_NOT_FOUND;  // not passed on
}
}  // namespace

// The limit becomes the last byte of the page it falls in: 0x12345 goes down to 0x12000 - 1 =
// 0x11fff, while 0xffffffff and 0x7fffffff already end a page. Sizes round up, so 4097 bytes need
// 2 pages and 0x8ce000 bytes need 0x8ce.
TEST(PagesBelow, RoundsLimitDownToAPageEndAndSizeUpToPages) {
  struct { u32 size, highest; u64 limit; u32 pages; } cases[] = {
      {4096, 0xffffffff, 0xffffffff, 1}, {1, 0x7fffffff, 0x7fffffff, 1},
      {4097, 0x12345, 0x11fff, 2},       {0x8ce000, 0x1fffffff, 0x1fffffff, 0x8ce},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fw.boot_services.AllocatePages = record_allocate;
    page_calls.clear();
    u32 address = 0;
    EXPECT_EQ(efi_pages_below(c.size, &address, c.highest), EFI_SUCCESS);
    ASSERT_EQ(page_calls.size(), 1u);
    EXPECT_EQ(page_calls[0].kind, AllocateMaxAddress);
    EXPECT_EQ(page_calls[0].type, EfiLoaderData);
    EXPECT_EQ(page_calls[0].pages, c.pages) << c.size;
    EXPECT_EQ(page_calls[0].address, c.limit) << std::hex << c.highest;
    EXPECT_EQ(address, 0x123000u);
  }
}

TEST(PagesBelow, AllocatesBelowTheLimitAndLeavesTheAddressAloneOnFailure) {
  firmware f;
  u32 address = 0;
  ASSERT_EQ(efi_pages_below(4096, &address, 0x7000000), EFI_SUCCESS);
  EXPECT_EQ(address, 0x6fff000u);  // the fake allocates top-down
  EXPECT_EQ(f.memory.live_pages.at(address).type, EfiLoaderData);
  u32 untouched = 0xabc;
  EXPECT_EQ(efi_pages_below(4096, &untouched, 0x80000), EFI_SUCCESS);  // low memory
  EXPECT_EQ(untouched, 0x7f000u);
  untouched = 0xabc;
  // A 0x10000000-byte request that the fake cannot place fails, and the address keeps its old
  // value.
  EXPECT_EQ(efi_pages_below(0x10000000, &untouched, 0xffffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(untouched, 0xabcu);
}

// Size 0 frees nothing, 1 and 4096 free one page, and 4097 frees two. record_free answers
// EFI_NOT_FOUND, which changes nothing the test can see.
TEST(ReleasePages, FreesTheRoundedPageCountAndIgnoresTheAnswer) {
  struct { u32 size; std::vector<std::pair<u64, u32>> calls; } cases[] = {
      {0, {}}, {1, {{0x5000, 1}}}, {4096, {{0x5000, 1}}}, {4097, {{0x5000, 2}}},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fw.boot_services.FreePages = record_free;
    free_calls.clear();
    efi_release_pages(c.size, 0x5000);
    EXPECT_EQ(free_calls, c.calls) << c.size;
  }
}
