// Pixel depth and channel fields of graphics mode records.
#include "uefi/gop_mode_info.h"

#include <gtest/gtest.h>

namespace {

// gop_mask_field gives the lowest set bit and the span up to the highest set bit, so 0x0F0F gives
// position 0 and size 12. Mask 0 gives 0 and 0, and the 0xAA presets show that both outputs are
// always written.
TEST(GopMaskField, PositionAndSpanOfTheSetBits) {
  struct {
    u32 mask;
    u8 position, size;
  } cases[] = {
      {0, 0, 0},          {0xF800, 11, 5},     {0x7E0, 5, 6},  {0x1F, 0, 5},
      {0xFF000000, 24, 8}, {0xFFFFFFFF, 0, 32}, {0x80000000, 31, 1},
      {0x0F0F, 0, 12},  // a hole inside a mask counts
  };
  for (const auto& c : cases) {
    u8 position = 0xAA, size = 0xAA;
    gop_mask_field(c.mask, &position, &size);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(size, c.size) << std::hex << c.mask;
  }
}

// For PixelBitMask the depth is the span from the lowest to the highest set bit over all four
// masks together, so {0x3F0,0,0,0} covers bits 4 to 9 and gives 6. Every other format gives 32
// whatever its masks.
TEST(GopPixelDepth, BitMaskSpansAllFourMasksOtherFormatsAre32) {
  struct {
    u32 format;
    efi_pixel_bitmask masks;
    u8 depth;
  } cases[] = {
      {PixelBitMask, {0xF800, 0x7E0, 0x1F, 0}, 16},
      {PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 32},
      {PixelBitMask, {0x7C00, 0x3E0, 0x1F, 0}, 15},
      {PixelBitMask, {0xFF0000, 0, 0xFF, 0}, 24},  // holes between masks count
      {PixelBitMask, {0x3F0, 0, 0, 0}, 6},         // starts above bit 0
      {PixelBitMask, {0, 0, 0, 0}, 0},
      {PixelBlueGreenRedReserved8BitPerColor, {0xF800, 0x7E0, 0x1F, 0}, 32},
      {PixelRedGreenBlueReserved8BitPerColor, {}, 32},
      {PixelBltOnly, {}, 32},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gop_pixel_depth(c.format, c.masks), c.depth)
        << c.format << " " << std::hex << c.masks.RedMask;
}

TEST(GopModeRecord, OnlyLinearFormatsAndFullSizedRecordsAreUsed) {
  EXPECT_TRUE(gop_format_usable(PixelBitMask));
  EXPECT_FALSE(gop_format_usable(PixelBltOnly));
  EXPECT_FALSE(gop_format_usable(0xFFFFFFFF));  // not taken for a negative, usable value
  efi_graphics_output_mode_information info{};
  // A record is readable only when the pointer is non-null and the size is at least a whole
  // record.
  EXPECT_TRUE(gop_info_readable(&info, sizeof info));
  EXPECT_FALSE(gop_info_readable(&info, sizeof info - 1));
  EXPECT_FALSE(gop_info_readable(nullptr, sizeof info));
}

}  // namespace
