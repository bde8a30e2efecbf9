#pragma once
// Graphics output of the fake firmware: GOPs with a list of modes and UGA
// Draw instances. Put them on handles with fake_boot_flow::add_protocol
// (&gop.protocol, &uga.protocol), together with EFI_CONSOLE_OUT_DEVICE_GUID
// or EFI_PCI_IO_PROTOCOL_GUID tags where a test needs them.
//
// QueryMode hands out a fresh pool block per call, as firmware does, so a
// record the stub forgets to free shows as live pool.
#include <set>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/graphics_output.h"
#include "uefi/types/uga_draw.h"

namespace fake_uefi {

struct fake_gop_mode {
  u32 width;
  u32 height;
  u32 pixel_format = PixelBlueGreenRedReserved8BitPerColor;
  efi_pixel_bitmask masks = {};
  u32 pixels_per_scan_line = 0;  // 0: the width
};

struct fake_gop {
  efi_graphics_output_protocol protocol{};  // first member: self points here
  efi_graphics_output_protocol_mode mode{};
  efi_graphics_output_mode_information current_info{};  // what mode.Info points to
  std::vector<fake_gop_mode> modes;

  std::set<u32> failing_queries;        // QueryMode of these numbers fails
  u32 reported_info_size = sizeof(efi_graphics_output_mode_information);
  efi_status set_mode_status = EFI_SUCCESS;
  std::vector<u32> set_mode_calls;
  std::vector<u32> query_mode_calls;

  fake_gop(std::vector<fake_gop_mode> modes, u32 current = 0, u64 frame_buffer = 0xc0000000);
  fake_gop(const fake_gop&) = delete;
  fake_gop& operator=(const fake_gop&) = delete;
  void make_current(u32 number);
  static efi_graphics_output_mode_information information(const fake_gop_mode& m);
};

struct fake_uga {
  efi_uga_draw_protocol protocol{};  // first member: self points here
  u32 width, height, color_depth = 32, refresh_rate = 60;
  efi_status get_mode_status = EFI_SUCCESS;
  fake_uga(u32 width, u32 height);
};

}  // namespace fake_uefi
