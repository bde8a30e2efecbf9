/*
 * Fake GOP and UGA Draw protocols whose services answer from settings on their fake object and
 * record what they were asked. Each service gets its object back by casting the protocol pointer,
 * which works because the protocol is the object's first member. Most services first go through
 * fake_firmware::enter, so a test can inject a failure by service name. QueryMode hands the caller
 * a pool copy of one mode, while the constructor and SetMode both go through make_current, which
 * keeps mode.Mode, the record mode.Info points to, and FrameBufferSize in step.
 */
#include "tests/fake_firmware/fake_graphics.h"

#include <cstring>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
efi_status query_mode(efi_graphics_output_protocol* self, u32 number, efi_uintn* size,
                      efi_graphics_output_mode_information** info) {
  fake_firmware& fw = fake_firmware::current();
  // An injected failure returns before the call is recorded, so query_mode_calls lists only calls
  // that got past enter.
  if (auto failure = fw.enter("QueryMode")) return *failure;
  auto* gop = reinterpret_cast<fake_gop*>(self);
  // The number is recorded before the arguments are checked, so calls with null outputs or
  // out-of-range numbers still appear.
  gop->query_mode_calls.push_back(number);
  if (!size || !info || number >= gop->modes.size()) return EFI_INVALID_PARAMETER;
  if (gop->failing_queries.count(number)) return EFI_DEVICE_ERROR;
  // The block is entered in live_pool, so a caller that never frees it shows as live
  // EfiBootServicesData pool. *size reports reported_info_size, which a test may set to differ
  // from the record's real size.
  auto* record = static_cast<efi_graphics_output_mode_information*>(
      fw.allocate_pool(EfiBootServicesData, sizeof(efi_graphics_output_mode_information)));
  *record = fake_gop::information(gop->modes[number]);
  *info = record;
  *size = gop->reported_info_size;
  return EFI_SUCCESS;
}

efi_status set_mode(efi_graphics_output_protocol* self, u32 number) {
  if (auto failure = fake_firmware::current().enter("SetMode")) return *failure;
  auto* gop = reinterpret_cast<fake_gop*>(self);
  gop->set_mode_calls.push_back(number);
  // An out-of-range number fails before set_mode_status is looked at, and neither failure changes
  // the current mode.
  if (number >= gop->modes.size()) return EFI_UNSUPPORTED;
  if (gop->set_mode_status != EFI_SUCCESS) return gop->set_mode_status;
  gop->make_current(number);
  return EFI_SUCCESS;
}

efi_status uga_get_mode(efi_uga_draw_protocol* self, u32* width, u32* height, u32* depth,
                        u32* refresh_rate) {
  if (auto failure = fake_firmware::current().enter("GetMode")) return *failure;
  auto* uga = reinterpret_cast<fake_uga*>(self);
  // A preset failure leaves all four outputs unwritten.
  if (uga->get_mode_status != EFI_SUCCESS) return uga->get_mode_status;
  *width = uga->width;
  *height = uga->height;
  *depth = uga->color_depth;
  *refresh_rate = uga->refresh_rate;
  return EFI_SUCCESS;
}
}  // namespace

fake_gop::fake_gop(std::vector<fake_gop_mode> list, u32 current, u64 frame_buffer)
    : modes(std::move(list)) {
  static constexpr char blt[] = "Blt";
  set_unexpected<blt>(protocol.Blt);
  protocol.QueryMode = query_mode;
  protocol.SetMode = set_mode;
  // Mode and Info point into this object, so it must keep its address while the firmware uses the
  // protocol.
  protocol.Mode = &mode;
  mode.MaxMode = static_cast<u32>(modes.size());
  mode.Info = &current_info;
  mode.SizeOfInfo = sizeof current_info;
  mode.FrameBufferBase = frame_buffer;
  // With current beyond the list, make_current sets only mode.Mode, so Info stays zeroed and
  // FrameBufferSize stays 0.
  make_current(current);
}

efi_graphics_output_mode_information fake_gop::information(const fake_gop_mode& m) {
  efi_graphics_output_mode_information info{};
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = static_cast<efi_graphics_pixel_format>(m.pixel_format);
  info.PixelInformation = m.masks;
  // A zero stride means one pixel per column, e.g. width 1024 gives PixelsPerScanLine 1024.
  info.PixelsPerScanLine = m.pixels_per_scan_line ? m.pixels_per_scan_line : m.width;
  return info;
}

void fake_gop::make_current(u32 number) {
  mode.Mode = number;
  // An out-of-range number is still stored in mode.Mode, but Info and FrameBufferSize keep the
  // previous mode's values.
  if (number >= modes.size()) return;
  current_info = information(modes[number]);
  // Four bytes per pixel whatever the pixel format, e.g. 1024 per scan line by 768 rows gives
  // 3145728.
  mode.FrameBufferSize = current_info.PixelsPerScanLine * current_info.VerticalResolution * 4;
}

fake_uga::fake_uga(u32 w, u32 h) : width(w), height(h) {
  static constexpr char set_mode_name[] = "UgaSetMode";
  static constexpr char blt[] = "UgaBlt";
  // Only GetMode is modelled, and SetMode and Blt get named stubs from set_unexpected.
  set_unexpected<set_mode_name>(protocol.SetMode);
  set_unexpected<blt>(protocol.Blt);
  protocol.GetMode = uga_get_mode;
}

}  // namespace fake_uefi
