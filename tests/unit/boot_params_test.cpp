#include <gtest/gtest.h>

#include <cstring>

#include "image/boot_params.h"

// The block is filled by loaders byte by byte at published offsets; a field
// written through the struct must land at that offset in the raw bytes.
TEST(BootParams, FieldsLandAtPublishedOffsets) {
  alignas(4) static u8 raw[BOOT_PARAMS_SIZE];
  memset(raw, 0, sizeof raw);
  auto* bp = reinterpret_cast<boot_params*>(raw);
  bp->hdr.header = HDRS_MAGIC;
  bp->hdr.init_size = 0x11223344;
  bp->e820_table[127].type = E820_PMEM;
  bp->efi_info.memory_map_hi = 0xdeadbeef;
  EXPECT_EQ(0, memcmp(raw + 0x202, "HdrS", 4));
  u32 v;
  memcpy(&v, raw + 0x260, 4);
  EXPECT_EQ(0x11223344u, v);
  memcpy(&v, raw + 0x2d0 + 127 * 20 + 16, 4);
  EXPECT_EQ(u32{E820_PMEM}, v);
  memcpy(&v, raw + 0x1dc, 4);
  EXPECT_EQ(0xdeadbeefu, v);
}
