// Leaving boot services: what the callback sees and what a refused
// callback leaves behind.
#include "uefi/efi_exit_boot.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/fake_firmware/fake_boot_flow.h"

using namespace fake_uefi;

namespace {
// Members are built in declaration order, so the memory fake receives an already built firmware,
// and the flow receives the memory. The context holds the addresses of the block and its efi_info,
// with exit_called set to 0.
struct firmware {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  boot_params block{};
  efi_exit_context context{reinterpret_cast<uintptr_t>(&block),
                           reinterpret_cast<uintptr_t>(&block.efi_info), 0};
};

// Collects the MapKey seen by each callback call, so a retry shows up as a second key.
std::vector<u32> keys_seen;
efi_status refuse(efi_memory_map_snapshot*, efi_exit_context*) { return EFI_ABORTED; }
efi_status record_key(efi_memory_map_snapshot* map, efi_exit_context* context) {
  keys_seen.push_back(map->MapKey);
  return efi_record_memory_map(map, context);
}
}  // namespace

TEST(LeaveBootServices, RefusedCallbackWithdrawsAndFreesTheSnapshotBeforeAnyExit) {
  firmware f;
  EXPECT_EQ(efi_leave_boot_services(f.flow.image_handle, &f.context, refuse), EFI_ABORTED);
  // A refusing callback stops the exit: there is no ExitBootServices call, no snapshot table is
  // left installed, and no pool block is still live.
  EXPECT_EQ(f.fw.calls("ExitBootServices"), 0u);
  EXPECT_EQ(f.context.exit_called, 0u);
  EXPECT_EQ(f.flow.tables.size(), 0u);
  EXPECT_EQ(f.fw.live_pool_count(), 0u);
}

TEST(LeaveBootServices, RetryReadsTheMapInPlaceAndRecordsItAgain) {
  firmware f;
  // The first ExitBootServices answer is stale, so the map is read again and the callback runs
  // twice with different keys.
  f.flow.stale_exit_answers = 1;
  keys_seen.clear();
  ASSERT_EQ(efi_leave_boot_services(f.flow.image_handle, &f.context, record_key), EFI_SUCCESS);
  ASSERT_EQ(keys_seen.size(), 2u);
  EXPECT_NE(keys_seen[0], keys_seen[1]);
  EXPECT_EQ(f.context.exit_called, 1u);
  auto* table = static_cast<u8*>(f.flow.find_table(TAVRO_EFI_MEMMAP_SNAPSHOT_GUID));
  // efi_info points 20 bytes into the snapshot table, which is the same table the retry filled
  // again.
  EXPECT_EQ(f.block.efi_info.memory_map, reinterpret_cast<uintptr_t>(table) + 20);
  EXPECT_EQ(f.fw.pool_allocations, 1u);  // no second block
}

TEST(LeaveBootServices, RecordsTheMapInEfiInfo) {
  firmware f;
  ASSERT_EQ(efi_leave_boot_services(f.flow.image_handle, &f.context, efi_record_memory_map), EFI_SUCCESS);
  const efi_info& info = f.block.efi_info;
  // These are the fields the record callback fills: the descriptor size and version as the fake
  // reports them, a map size of one 48-byte descriptor per region, and zero upper halves for the
  // system table and map addresses.
  EXPECT_EQ(memcmp(info.firmware_signature, "EL32", 4), 0);
  EXPECT_EQ(info.system_table, reinterpret_cast<uintptr_t>(&f.fw.system_table));
  EXPECT_EQ(info.descriptor_size, 48u);
  EXPECT_EQ(info.descriptor_version, 1u);
  EXPECT_EQ(info.memory_map_size, f.memory.regions.size() * 48);
  EXPECT_EQ(info.system_table_hi | info.memory_map_hi, 0u);
  EXPECT_TRUE(f.flow.boot_services_exited);
}
