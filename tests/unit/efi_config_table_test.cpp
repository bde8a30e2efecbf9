/*
 * Checks that efi_find_config_table scans the fake firmware's configuration table and returns the
 * VendorTable of the first entry whose GUID matches, or null when none does.
 */
#include "uefi/efi_config_table.h"

#include <gtest/gtest.h>

#include "tests/fake_firmware/fake_firmware.h"

namespace {
// WANTED and OTHER differ only in their last byte, so a match needs the whole GUID to be compared.
constexpr efi_guid WANTED{0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr efi_guid OTHER{0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7c}};

struct lookup_case {
  const char* name;
  std::vector<efi_configuration_table> entries;
  int expected;  // index of the entry whose table is returned, -1 for NULL
};

class ConfigTableLookup : public testing::TestWithParam<lookup_case> {};

TEST_P(ConfigTableLookup, ReturnsTheFirstEqualEntry) {
  fake_uefi::fake_firmware fw;
  // The entries are copied from the parameter so the system table can point at them during the
  // call. An empty list is given as a null table.
  std::vector<efi_configuration_table> entries = GetParam().entries;
  fw.system_table.NumberOfTableEntries = static_cast<u32>(entries.size());
  fw.system_table.ConfigurationTable = entries.empty() ? nullptr : entries.data();
  void* expected = GetParam().expected < 0 ? nullptr : entries[GetParam().expected].VendorTable;
  EXPECT_EQ(efi_find_config_table(WANTED), expected);
}

// Turns a number into a pointer that is only compared and never dereferenced.
void* table(uintptr_t address) { return reinterpret_cast<void*>(address); }

// Each case's name field becomes its test name. The last case checks that a later duplicate entry
// does not win.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTableLookup,
    testing::Values(lookup_case{"no_entries", {}, -1},
                    lookup_case{"only_others", {{OTHER, table(0x1000)}}, -1},
                    lookup_case{"last_of_three",
                                {{OTHER, table(0x1000)}, {OTHER, table(0x2000)}, {WANTED, table(0x3000)}},
                                2},
                    lookup_case{"two_equal_first_wins",
                                {{OTHER, table(0x1000)}, {WANTED, table(0x2000)}, {WANTED, table(0x3000)}},
                                1}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
