// The UGA Draw fallback: which instance gives the resolution, and the
// screen_info it leaves, against the fake firmware.
#include "uefi/efi_uga.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/fake_firmware/fake_graphics_handles.h"

namespace {

using namespace fake_uefi;

// One UGA Draw instance to install: the resolution it reports, whether its handle also carries PCI
// I/O, and the status its GetMode returns.
struct uga_instance {
  u32 width, height;
  bool pci_io;
  efi_status get_mode = EFI_SUCCESS;
};

// Expected result for a width x height instance: 32 bits per pixel, 8 bits per channel, red at 16,
// green at 8, reserved at 24. Blue's shift stays 0 from the zero-initialisation.
screen_info uga_screen(u16 width, u16 height) {
  screen_info s{};
  s.video_type = VIDEO_TYPE_EFI;
  s.fb_width = width;
  s.fb_height = height;
  s.fb_depth = 32;
  s.red_bits = s.green_bits = s.blue_bits = s.reserved_bits = 8;
  s.red_shift = 16;
  s.green_shift = 8;
  s.reserved_shift = 24;
  return s;
}

TEST(EfiSetupUga, FirstWithPciIoWinsElseFirstWhoseGetModeWorks) {
  struct {
    const char* name;
    std::vector<uga_instance> ugas;
    screen_info expected;
  } cases[] = {
      {"none", {}, {}},
      {"one without PCI I/O", {{800, 600, false}}, uga_screen(800, 600)},
      {"PCI I/O wins over an earlier one", {{800, 600, false}, {1024, 768, true}}, uga_screen(1024, 768)},
      {"first with PCI I/O ends the walk", {{1024, 768, true}, {1280, 1024, true}}, uga_screen(1024, 768)},
      {"later ones without PCI I/O are skipped", {{800, 600, false}, {640, 480, false}}, uga_screen(800, 600)},
      {"failing GetMode is skipped", {{800, 600, true, EFI_DEVICE_ERROR}, {640, 480, false}}, uga_screen(640, 480)},
      {"0 x 0 writes nothing", {{0, 0, false}}, {}},
      {"only the low 16 bits", {{0x10500, 0x10300, false}}, uga_screen(0x500, 0x300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graphics_firmware g;
    // emplace_back on a deque never moves existing elements, so every fake_uga passed to add_uga
    // keeps its address while later instances are added.
    std::deque<fake_uga> ugas;
    for (const uga_instance& u : c.ugas) {
      ugas.emplace_back(u.width, u.height);
      ugas.back().get_mode_status = u.get_mode;
      g.add_uga(ugas.back(), u.pci_io);
    }
    screen_info screen{};
    efi_setup_uga(&screen);
    // A bytewise compare of the whole struct, so any field written by mistake fails the test, not
    // just the resolution.
    EXPECT_EQ(memcmp(&screen, &c.expected, sizeof screen), 0)
        << screen.fb_width << "x" << screen.fb_height;
    EXPECT_EQ(g.fw.live_pool_count(), 0u);
    EXPECT_TRUE(g.fw.unexpected_calls.empty());
  }
}

TEST(EfiSetupUga, FailedHandleReadLeavesTheScreenZeroAndNothingAllocated) {
  for (const char* failing : {"AllocatePool", "LocateHandle"}) {
    SCOPED_TRACE(failing);
    graphics_firmware g;
    fake_uga uga(800, 600);
    g.add_uga(uga, true);
    // The probe is LocateHandle's first call; the read its second.
    g.fw.fail_call(failing, EFI_DEVICE_ERROR, std::string(failing) == "LocateHandle" ? 2 : 1);
    screen_info screen{};
    efi_setup_uga(&screen);
    const screen_info zero{};
    EXPECT_EQ(memcmp(&screen, &zero, sizeof screen), 0);
    // Even when the handle read fails, the buffer the code allocated must be released again.
    EXPECT_EQ(g.fw.live_pool_count(), 0u);
    EXPECT_EQ(g.fw.double_frees + g.fw.foreign_frees, 0u);
  }
}

}  // namespace
