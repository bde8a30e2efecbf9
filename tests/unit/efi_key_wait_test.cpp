// Waiting for a key with a time limit, against the fake keyboard and clock.
#include "uefi/efi_key_wait.h"

#include <gtest/gtest.h>

#include "tests/fake_firmware/fake_conin.h"

namespace {

using fake_uefi::fake_conin;
using fake_uefi::fake_firmware;

constexpr u64 SECOND = 10000000;  // in 100 ns units
constexpr efi_input_key KEY_A = {0, u'a'};

struct key_wait_case {
  const char* name;
  std::vector<fake_uefi::timed_key> keys;
  const char* failing;  // service that fails, or nullptr
  efi_status result;
  u64 ends_at;
  bool key_read;
};

// The timeout argument is in microseconds and the clock counts 100 ns, so 10000000 means 10 *
// SECOND. A key at exactly 10 s still counts, while one at 11 s gives EFI_TIMEOUT with the clock
// stopped at 10 s. A failing service returns its own status before any time passes or any key is
// read, and every case must close its timer event.
TEST(EfiReadKeyTimeout, EndsAtTheKeyOrTheTimeoutAndClosesItsTimer) {
  const key_wait_case cases[] = {
      {"waiting key", {{0, KEY_A}}, nullptr, EFI_SUCCESS, 0, true},
      {"key after 3 s", {{3 * SECOND, KEY_A}}, nullptr, EFI_SUCCESS, 3 * SECOND, true},
      {"key just at the limit", {{10 * SECOND, KEY_A}}, nullptr, EFI_SUCCESS, 10 * SECOND, true},
      {"key too late", {{11 * SECOND, KEY_A}}, nullptr, EFI_TIMEOUT, 10 * SECOND, false},
      {"no key", {}, nullptr, EFI_TIMEOUT, 10 * SECOND, false},
      {"CreateEvent fails", {{0, KEY_A}}, "CreateEvent", EFI_DEVICE_ERROR, 0, false},
      {"SetTimer fails", {{0, KEY_A}}, "SetTimer", EFI_DEVICE_ERROR, 0, false},
      {"WaitForEvent fails", {{0, KEY_A}}, "WaitForEvent", EFI_DEVICE_ERROR, 0, false},
      {"ReadKeyStroke fails", {{0, KEY_A}}, "ReadKeyStroke", EFI_DEVICE_ERROR, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware fw;
    fake_conin in(fw);
    in.keys = c.keys;
    if (c.failing) fw.fail_call(c.failing, EFI_DEVICE_ERROR);
    // Filled with 0xEEEE so that a key that was never read cannot pass as read.
    efi_input_key key = {0xEEEE, 0xEEEE};
    EXPECT_EQ(efi_read_key_timeout(10000000, &key), c.result);
    EXPECT_EQ(in.now, c.ends_at);
    EXPECT_EQ(in.keys_read.size(), c.key_read ? 1u : 0u);
    if (c.key_read) {
      EXPECT_EQ(key.UnicodeChar, KEY_A.UnicodeChar);
    }
    EXPECT_TRUE(in.open_events.empty());
    EXPECT_TRUE(fw.unexpected_calls.empty());
  }
}

TEST(EfiReadKeyTimeout, TimerCountsInHundredNanosecondsWithoutOverflow) {
  fake_firmware fw;
  fake_conin in(fw);
  efi_input_key key;
  EXPECT_EQ(efi_read_key_timeout(0xFFFFFFFF, &key), EFI_TIMEOUT);
  ASSERT_EQ(in.timer_settings.size(), 1u);
  // The largest argument times 10 is 42949672950, which needs 64 bits.
  EXPECT_EQ(in.timer_settings[0], 0xFFFFFFFFull * 10);
}

// No fake_conin is made, so there is no console input and the call gives up before creating an
// event.
TEST(EfiReadKeyTimeout, NoConsoleInputIsUnsupported) {
  fake_firmware fw;
  efi_input_key key;
  EXPECT_EQ(efi_read_key_timeout(10000000, &key), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.unexpected_calls.empty());  // no event was made
}

}  // namespace
