/*
 * Checks how efi_scan_options turns a command line into the global option flags, and what
 * efi_honour_soft_reserve reports afterwards. The fixture resets every option global before and
 * after each test, and TearDown requires that all pool is returned, so each scan must free its
 * working copy. Expected results are written as changes to the flags struct, whose defaults match
 * the state after reset, and are compared with a snapshot of the globals taken by current_flags.
 */
#include "uefi/efi_options.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/fake_firmware/fake_firmware.h"
#include "tests/support/stub_option_state.h"
#include "uefi/option_text.h"

namespace {

using fake_uefi::fake_firmware;

// Defaults equal the globals after reset_option_state, so an empty command line must give a flags
// struct equal to {}.
struct flags {
  u8 nokaslr = 1;
  s32 loglevel = 7;
  u8 noinitrd = 0;
  s32 mem_encrypt = 0;
  u8 nochunk = 0;
  u8 novamap = 0;
  u8 disable_early_pci_dma = 0;
  u32 video_kind = VIDEO_REQUEST_NONE;
  bool operator==(const flags&) const = default;
};

// Reads the globals in the struct's field order, so aggregate initialisation lines them up field
// by field.
flags current_flags() {
  return {nokaslr_flag,  stub_loglevel, noinitrd_flag,  mem_encrypt_request,
          nochunk_flag,  novamap_flag,  disable_early_pci_dma_flag, video_request.kind};
}

std::ostream& operator<<(std::ostream& os, const flags& f) {
  return os << "nokaslr " << +f.nokaslr << " loglevel " << f.loglevel << " noinitrd "
            << +f.noinitrd << " mem_encrypt " << f.mem_encrypt << " nochunk " << +f.nochunk
            << " novamap " << +f.novamap << " pci_dma " << +f.disable_early_pci_dma
            << " video " << f.video_kind;
}

class EfiScanOptions : public ::testing::Test {
 protected:
  void SetUp() override { test_stub::reset_option_state(); }
  // Every scan must return its pool before the test ends.
  void TearDown() override {
    EXPECT_EQ(fw.live_pool_count(), 0u);
    test_stub::reset_option_state();
  }
  fake_firmware fw;
};

// Later words override earlier ones, e.g. "quiet efi=debug" gives loglevel 10 and the reverse
// gives 4; a nochunk set by an earlier efi= word does not survive a later efi= word; names are
// case sensitive, "--" ends the scan and quotes are removed.
TEST_F(EfiScanOptions, WordsSetTheirFlagsInCommandLineOrder) {
  auto with = [](auto change) {
    flags f;
    change(f);
    return f;
  };
  struct {
    std::string command_line;
    flags expected;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"root=/dev/sda quiet", with([](flags& f) { f.loglevel = 4; })},
      {"quiet efi=debug", with([](flags& f) { f.loglevel = 10; })},
      {"efi=debug quiet", with([](flags& f) { f.loglevel = 4; })},
      {"efi=nochunk efi=novamap", with([](flags& f) { f.novamap = 1; })},
      {"efi=novamap,nochunk", with([](flags& f) { f.novamap = f.nochunk = 1; })},
      {"efi=disable_early_pci_dma", with([](flags& f) { f.disable_early_pci_dma = 1; })},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", {}},
      {"mem_encrypt=off,on", with([](flags& f) { f.mem_encrypt = 1; })},
      {"mem_encrypt=off", with([](flags& f) { f.mem_encrypt = -1; })},
      {"mem_encrypt=on mem_encrypt=maybe mem_encrypt", with([](flags& f) { f.mem_encrypt = 1; })},
      {"nokaslr=0 quiet=1 noinitrd", with([](flags& f) { f.loglevel = 4; f.noinitrd = 1; })},
      {"efi quiet", with([](flags& f) { f.loglevel = 4; })},
      {"-- quiet", {}},
      {"--=1 quiet", with([](flags& f) { f.loglevel = 4; })},
      {"\"efi=debug\"", with([](flags& f) { f.loglevel = 10; })},
      {"efi=\"debug,nochunk\"", with([](flags& f) { f.loglevel = 10; f.nochunk = 1; })},
      {"efi=\"debug, nochunk\"", with([](flags& f) { f.loglevel = 10; })},
      {"Quiet QUIET quiet2", {}},
      {"video=efifb:auto", with([](flags& f) { f.video_kind = VIDEO_REQUEST_AUTO; })},
      {"video=vesafb:auto video", {}},
      {std::string(2041, 'x') + " quiet", with([](flags& f) { f.loglevel = 4; })},
      {std::string(2042, 'x') + " quiet", {}},  // "quiet" cut to "quie"
      {std::string(2047, 'x') + " quiet", {}},
  };
  for (auto& c : cases) {
    test_stub::reset_option_state();
    EXPECT_EQ(efi_scan_options(c.command_line.c_str()), EFI_SUCCESS);
    EXPECT_EQ(current_flags(), c.expected) << c.command_line.substr(0, 60);
  }
}

// The caller's string is left as it was because the scan works on one pool copy, allocated and
// freed once; a 5000-character line is cut to fit, not refused.
TEST_F(EfiScanOptions, WorksOnAPrivateBoundedCopy) {
  std::string line = "efi=\"debug,nochunk\" quiet";
  const std::string original = line;
  EXPECT_EQ(efi_scan_options(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(line, original);
  EXPECT_EQ(fw.calls("AllocatePool"), 1u);
  EXPECT_EQ(fw.calls("FreePool"), 1u);

  std::string long_line(5000, 'a');
  EXPECT_EQ(efi_scan_options(long_line.c_str()), EFI_SUCCESS);
}

// A null line needs no copy, and a failed AllocatePool is returned before any flag changes.
TEST_F(EfiScanOptions, NullNeedsNoPoolAndAllocationFailureChangesNothing) {
  EXPECT_EQ(efi_scan_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.calls("AllocatePool"), 0u);
  fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(efi_scan_options("quiet nokaslr"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current_flags(), flags{});
}

// Scanning resets nosoftreserve_flag unless the line names it, so efi_honour_soft_reserve turns
// true after a scan of "efi=novamap".
TEST(EfiHonourSoftReserve, FollowsTheFlag) {
  nosoftreserve_flag = 1;
  EXPECT_FALSE(efi_honour_soft_reserve());
  {
    // The fake firmware lives only for the scan; this test has no fixture, so it resets the option
    // state itself.
    fake_firmware fw;
    efi_scan_options("efi=novamap");
  }
  EXPECT_TRUE(efi_honour_soft_reserve());
  test_stub::reset_option_state();
}

}  // namespace
