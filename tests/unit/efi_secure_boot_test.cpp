// The Secure Boot state from "SecureBoot", "SetupMode" and "MokSBStateRT".
#include "uefi/efi_secure_boot.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/fake_firmware/fake_variables.h"
#include "uefi/efi_log.h"

namespace {
using fake_uefi::fake_firmware;
using fake_uefi::fake_variables;
using bytes = std::optional<std::vector<u8>>;

// Attributes of a runtime-only variable; STORED adds NON_VOLATILE, and the mok_off_but_stored row
// shows that this alone makes MokSBStateRT ignored.
constexpr u32 VOLATILE = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr u32 STORED = VOLATILE | EFI_VARIABLE_NON_VOLATILE;
// Expected console lines: ENABLED goes with state 3 and UNKNOWN with state 1, while state 2 prints
// nothing in every row below.
const char* const ENABLED = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const char* const UNKNOWN = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

// One scenario: a std::nullopt variable is left unset, mok_attributes is used only when mok is
// set, and state is the expected return value.
struct state_case {
  const char* name;
  bytes secure_boot, setup_mode, mok;
  u32 mok_attributes;
  int state;
  const char* text;
  size_t reads;  // GetVariable calls made
};

struct SecureBootState : testing::TestWithParam<state_case> {
  fake_firmware fw;
  fake_variables vars{fw};
  // stub_loglevel is a global, so each test sets it before the code under test logs anything.
  SecureBootState() { stub_loglevel = STUB_LOGLEVEL_DEFAULT; }
};

TEST_P(SecureBootState, FromTheVariables) {
  const state_case& c = GetParam();
  if (c.secure_boot) vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, *c.secure_boot);
  if (c.setup_mode) vars.set(u"SetupMode", EFI_GLOBAL_VARIABLE, *c.setup_mode);
  if (c.mok) vars.set(u"MokSBStateRT", MOK_VARIABLE_VENDOR_GUID, *c.mok, c.mok_attributes);
  // Same names under the other vendor must not count.
  vars.set(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, {1}, VOLATILE);
  EXPECT_EQ(efi_secure_boot_state(), c.state);
  EXPECT_EQ(fw.con_out_text(), c.text);
  // The read count fixes the order SecureBoot, SetupMode, MokSBStateRT and where reading stops: a
  // missing or over-long SecureBoot stops after one read, SecureBoot 0 or SetupMode 1 after two,
  // and every other row also reads MokSBStateRT.
  EXPECT_EQ(fw.calls("GetVariable"), c.reads);
}

// SecureBoot counts as on when its byte is non-zero, SetupMode only when it is exactly 1, and
// MokSBStateRT turns the state off only as the single byte 1 without NON_VOLATILE, so
// mok_volatile_two and mok_longer_than_a_byte stay enabled.
INSTANTIATE_TEST_SUITE_P(
    Variables, SecureBootState,
    testing::Values(
        state_case{"no_secure_boot_variable", {}, {}, {}, 0, 2, "", 1},
        state_case{"secure_boot_off", {{0}}, {{0}}, {}, 0, 2, "", 2},
        state_case{"on_without_mok_state", {{1}}, {{0}}, {}, 0, 3, ENABLED, 3},
        state_case{"setup_mode", {{1}}, {{1}}, {{1}}, VOLATILE, 2, "", 2},
        state_case{"no_setup_mode_variable", {{1}}, {}, {}, 0, 3, ENABLED, 3},
        state_case{"any_non_zero_is_on", {{2}}, {{0}}, {}, 0, 3, ENABLED, 3},
        state_case{"setup_mode_two_is_not_one", {{1}}, {{2}}, {}, 0, 3, ENABLED, 3},
        state_case{"mok_off_volatile", {{1}}, {{0}}, {{1}}, VOLATILE, 2, "", 3},
        state_case{"mok_off_but_stored", {{1}}, {{0}}, {{1}}, STORED, 3, ENABLED, 3},
        state_case{"mok_volatile_zero", {{1}}, {{0}}, {{0}}, VOLATILE, 3, ENABLED, 3},
        state_case{"mok_volatile_two", {{1}}, {{0}}, {{2}}, VOLATILE, 3, ENABLED, 3},
        state_case{"mok_longer_than_a_byte", {{1}}, {{0}}, {{1, 0}}, VOLATILE, 3, ENABLED, 3},
        state_case{"secure_boot_longer_than_a_byte", {{1, 0}}, {{0}}, {}, 0, 1, UNKNOWN, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One GetVariable call fails with EFI_DEVICE_ERROR while SecureBoot is always 1, so the rows show
// which failed reads make the result unknown and which are treated as absent.
struct read_failure {
  const char* name;
  unsigned nth;  // which GetVariable call fails
  u8 setup_mode;
  bool volatile_mok_off;
  int state;
  const char* text;
};

struct SecureBootReadFailure : testing::TestWithParam<read_failure> {
  fake_firmware fw;
  fake_variables vars{fw};
};

TEST_P(SecureBootReadFailure, GivesThePartsOutcome) {
  const read_failure& c = GetParam();
  stub_loglevel = STUB_LOGLEVEL_DEFAULT;
  vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
  vars.set(u"SetupMode", EFI_GLOBAL_VARIABLE, {c.setup_mode});
  if (c.volatile_mok_off) vars.set(u"MokSBStateRT", MOK_VARIABLE_VENDOR_GUID, {1}, VOLATILE);
  fw.fail_call("GetVariable", EFI_DEVICE_ERROR, c.nth);
  EXPECT_EQ(efi_secure_boot_state(), c.state);
  EXPECT_EQ(fw.con_out_text(), c.text);
}

// Only a failed SecureBoot read gives state 1; a failed MokSBStateRT read leaves the state enabled
// even though its stored byte 1 would have turned it off.
INSTANTIATE_TEST_SUITE_P(
    Reads, SecureBootReadFailure,
    testing::Values(read_failure{"secure_boot", 1, 0, true, 1, UNKNOWN},
                    // Had its 1 been read, the state would be off.
                    read_failure{"setup_mode_taken_as_zero", 2, 1, false, 3, ENABLED},
                    read_failure{"mok_state", 3, 0, true, 3, ENABLED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureBootQuiet, ErrorsStillPrintInformationDoesNot) {
  fake_firmware fw;
  fake_variables vars{fw};
  // In quiet mode the enabled line is dropped, but the UNKNOWN error line below is still printed.
  stub_loglevel = STUB_LOGLEVEL_QUIET;
  vars.set(u"SecureBoot", EFI_GLOBAL_VARIABLE, {1});
  EXPECT_EQ(efi_secure_boot_state(), 3);
  EXPECT_EQ(fw.con_out_text(), "");
  fw.fail_call("GetVariable", EFI_DEVICE_ERROR);
  EXPECT_EQ(efi_secure_boot_state(), 1);
  EXPECT_EQ(fw.con_out_text(), UNKNOWN);
  // Restored because the level is a global that later tests also see.
  stub_loglevel = STUB_LOGLEVEL_DEFAULT;
}
}  // namespace
