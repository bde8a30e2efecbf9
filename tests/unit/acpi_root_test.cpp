/*
 * Tests acpi_root_locate, firmware_kind and firmware_config_table against simulated physical
 * memory. The fixture makes its own boot_params current and gives each case fresh zeroed memory,
 * so only what a case writes can be found. Helpers write RSDPs with chosen checksums and lay out a
 * UEFI system table and configuration table at fixed addresses, in the 32-bit or the 64-bit
 * layout. Cases cover the loader's value, the EBDA and ROM searches, UEFI tables of both widths,
 * fallbacks and halts.
 */
#include "extract/acpi_root.h"

#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <optional>
#include <vector>

#include "extract/param_block.h"
#include "tests/support/halt.h"
#include "tests/support/phys_memory.h"
#include "tests/support/test_console.h"

namespace {

constexpr u32 MEMORY_SIZE = 0x120000;  // the first MiB, the ROM area and room for UEFI tables
constexpr u32 SYSTEM_TABLE = 0x108000;
constexpr u32 CONFIG_TABLE = 0x109000;

using rsdp_bytes = std::array<u8, 36>;

// An RSDP of the given revision with correct sums unless told otherwise.
rsdp_bytes make_rsdp(u8 revision, bool v1_sum_ok = true, bool v2_sum_ok = true) {
  rsdp_bytes r{};
  memcpy(r.data(), "RSD PTR ", 8);
  // The revision sits at offset 15; the cases show revision 2 needs the 36-byte sum and revisions
  // 0 and 1 do not.
  r[15] = revision;
  r[16] = 0x5a;  // some RSDT address byte, so sums need fixing
  r[24] = 0x33;  // some XSDT address byte, outside the first 20 bytes
  // The byte at 8 makes the first 20 bytes sum to 0 mod 256, and the byte at 32 does the same for
  // all 36. Adding 1 leaves a sum of 1 so that check fails. The 36-byte sum is taken after byte 8
  // is set, so it covers the first checksum too.
  u8 sum = 0;
  for (int i = 0; i < 20; ++i) sum += r[i];
  r[8] = static_cast<u8>(-sum + (v1_sum_ok ? 0 : 1));
  sum = 0;
  for (int i = 0; i < 36; ++i) sum += r[i];
  r[32] = static_cast<u8>(-sum + (v2_sum_ok ? 0 : 1));
  return r;
}

// One configuration table entry as the test writes it; put_uefi_tables stores vendor_table as 32
// or 64 bits depending on the width.
struct config_entry {
  firmware_guid guid;
  u64 vendor_table;
};

const firmware_guid OTHER_GUID = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

class AcpiRootLocate : public ::testing::Test {
 protected:
  std::optional<test_phys::memory> mem;
  boot_params block{};

  void SetUp() override {
    param_block_ptr = &block;
    fresh_memory();
  }
  // Replaces the memory with a zeroed one, which also becomes the buffer phys_ptr reads from.
  void fresh_memory() {
    mem.reset();
    mem.emplace(MEMORY_SIZE);
  }

  void put_rsdp(u32 address, const rsdp_bytes& r) { mem->put(address, r.data(), r.size()); }

  void set_efi(const char* signature, u32 system_table = SYSTEM_TABLE) {
    memcpy(block.efi_info.firmware_signature, signature, 4);
    block.efi_info.system_table = system_table;
  }

  // A system table and configuration table as firmware of that width lays them out.
  void put_uefi_tables(bool wide, const std::vector<config_entry>& entries) {
    // An entry is a 16-byte GUID plus a 4- or 8-byte table pointer. The count and table pointer
    // sit at 0x40 and 0x44 in the 32-bit system table and at 0x68 and 0x70 in the 64-bit one.
    u32 entry_size = wide ? 24 : 20;
    mem->put32(SYSTEM_TABLE + (wide ? 0x68 : 0x40), entries.size());
    mem->put32(SYSTEM_TABLE + (wide ? 0x70 : 0x44), CONFIG_TABLE);
    if (wide) {  // high halves that must be ignored
      mem->put32(SYSTEM_TABLE + 0x6c, 0xdead);
      mem->put32(SYSTEM_TABLE + 0x74, 0xbeef);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      // For example, the third 64-bit entry lands at 0x109000 + 2 * 24 = 0x109030.
      u32 at = CONFIG_TABLE + i * entry_size;
      mem->put(at, &entries[i].guid, 16);
      if (wide)
        mem->put64(at + 16, entries[i].vendor_table);
      else
        mem->put32(at + 16, static_cast<u32>(entries[i].vendor_table));
    }
  }
};

// acpi_rsdp_addr from the loader is returned unchanged, even though the ROM RSDP at 0xe0000 would
// otherwise be found.
TEST_F(AcpiRootLocate, LoaderValueWinsAndNothingElseIsRead) {
  block.acpi_rsdp_addr = 0x1'2345'6780ull;  // above 4 GiB: still taken as it is
  set_efi("EL32", 0);                      // would halt if looked at
  put_rsdp(0xe0000, make_rsdp(0));
  EXPECT_EQ(acpi_root_locate(), 0x1'2345'6780ull);
}

TEST_F(AcpiRootLocate, BiosAreasInOrder) {
  struct {
    const char* name;
    u16 ebda_segment;
    std::vector<std::pair<u32, rsdp_bytes>> rsdps;
    u64 expected;
  } cases[] = {
      {"nothing anywhere", 0x9fc0, {}, 0},
      {"EBDA before ROM", 0x9fc0, {{0x9fc00 + 0x3f0, make_rsdp(2)}, {0xe0000, make_rsdp(0)}}, 0x9fc00 + 0x3f0},
      {"EBDA only its first KiB", 0x9fc0, {{0x9fc00 + 0x400, make_rsdp(0)}, {0xf0010, make_rsdp(0)}}, 0xf0010},
      {"EBDA segment 0x40 not searched", 0x40, {{0x400, make_rsdp(0)}, {0xf5a30, make_rsdp(0)}}, 0xf5a30},
      {"EBDA segment 0 not searched", 0, {{0x0, make_rsdp(0)}, {0xffff0, make_rsdp(0)}}, 0xffff0},
      {"last ROM candidate", 0, {{0xffff0, make_rsdp(1)}}, 0xffff0},
      {"not on a 16-byte boundary", 0, {{0xe0008, make_rsdp(0)}}, 0},
      {"bad 20-byte sum skipped", 0, {{0xe0000, make_rsdp(0, false)}, {0xe0100, make_rsdp(0)}}, 0xe0100},
      {"revision 1 ignores the 36-byte sum", 0, {{0xe0000, make_rsdp(1, true, false)}}, 0xe0000},
      {"revision 2 needs the 36-byte sum", 0,
       {{0xe0000, make_rsdp(2, true, false)}, {0xe0010, make_rsdp(2)}}, 0xe0010},
  };
  // Each case writes the EBDA segment word at 0x40e; segment 0x9fc0 places the EBDA at 0x9fc00.
  // The cases show that only its first 1024 bytes are searched, that segments 0 and 0x40 are
  // skipped, and that the ROM area from 0xe0000 through 0xffff0 follows in 16-byte steps.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_memory();
    mem->put16(0x40e, c.ebda_segment);
    for (auto& [at, r] : c.rsdps) put_rsdp(at, r);
    EXPECT_EQ(acpi_root_locate(), c.expected);
  }
}

// A wrong eighth character, or a lowercase first one, rejects a candidate even when it carries
// valid sums.
TEST_F(AcpiRootLocate, SignatureAloneIsNotEnough) {
  mem->put(0xe0000, "RSD PTX ", 8);
  rsdp_bytes r = make_rsdp(0);
  r[0] = 'r';
  put_rsdp(0xe0010, r);
  EXPECT_EQ(acpi_root_locate(), 0u);
}

TEST_F(AcpiRootLocate, UefiTablesOfBothWidths) {
  const u32 acpi2 = 0x7fe14000, acpi1 = 0x7fe13000;
  struct {
    const char* name;
    bool wide;
    std::vector<config_entry> entries;
    u64 expected;
  } cases[] = {
      {"32-bit, ACPI 2.0 preferred over an earlier 1.0", false,
       {{OTHER_GUID, 0x1000}, {ACPI_TABLE_GUID, acpi1}, {EFI_ACPI_20_TABLE_GUID, acpi2}}, acpi2},
      {"32-bit, only ACPI 1.0", false, {{ACPI_TABLE_GUID, acpi1}}, acpi1},
      {"64-bit, ACPI 2.0 preferred", true,
       {{ACPI_TABLE_GUID, acpi1}, {EFI_ACPI_20_TABLE_GUID, acpi2}}, acpi2},
      {"64-bit, an entry above 4 GiB ends the walk", true,
       {{OTHER_GUID, 0x1'0000'0000ull}, {EFI_ACPI_20_TABLE_GUID, acpi2}, {ACPI_TABLE_GUID, acpi1}}, 0xe0040},
      {"no ACPI entry: BIOS areas", false, {{OTHER_GUID, 0x1000}}, 0xe0040},
      {"no entries: BIOS areas", true, {}, 0xe0040},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_memory();
    // Every case also places a ROM RSDP at 0xe0040, so a fallback to the BIOS search shows up as
    // that address.
    put_rsdp(0xe0040, make_rsdp(0));
    // The block is reset per case because set_efi writes only the signature and the system table.
    block = boot_params{};
    set_efi(c.wide ? "EL64" : "EL32");
    put_uefi_tables(c.wide, c.entries);
    EXPECT_EQ(acpi_root_locate(), c.expected);
  }
}

// A nonzero high word of either kind makes the EFI information unusable (see FirmwareKind). With
// system table 0 the search must then reach the ROM RSDP instead of halting, and an unknown
// signature must do the same.
TEST_F(AcpiRootLocate, UnusableUefiFallsBackToBios) {
  put_rsdp(0xe0000, make_rsdp(0));
  for (const char* signature : {"EL32", "EL64"}) {
    for (int high : {0, 1}) {
      SCOPED_TRACE(signature);
      block = boot_params{};
      set_efi(signature, 0);  // a used system table would halt
      (high ? block.efi_info.system_table_hi : block.efi_info.memory_map_hi) = 1;
      EXPECT_EQ(acpi_root_locate(), 0xe0000u);
    }
  }
  block = boot_params{};
  set_efi("EFI!", 0);
  EXPECT_EQ(acpi_root_locate(), 0xe0000u);
}

TEST_F(AcpiRootLocate, AdvertisedUefiWithoutTablesHalts) {
  struct {
    u32 system_table;
    u32 config_table;
    const char* message;
  } cases[] = {
      {0, CONFIG_TABLE, "EFI support advertised, but unable to locate system table."},
      {SYSTEM_TABLE, 0, "EFI config table not found."},
  };
  // A 64-bit signature with a zero system table, or a system table whose configuration table
  // pointer is 0, must halt and show its message on the test console. The memory is not renewed
  // between these two cases.
  for (auto& c : cases) {
    test_console::screen screen;  // makes its own block current
    memcpy(screen.block().efi_info.firmware_signature, "EL64", 4);
    screen.block().efi_info.system_table = c.system_table;
    put_uefi_tables(true, {{EFI_ACPI_20_TABLE_GUID, 0x7fe14000}});
    // Overwrites the low half of the 64-bit configuration table pointer that put_uefi_tables
    // wrote.
    mem->put32(SYSTEM_TABLE + 0x70, c.config_table);
    EXPECT_TRUE(test_halt::halts([] { acpi_root_locate(); }));
    EXPECT_NE(screen.text().find(c.message), std::string::npos) << screen.text();
  }
}

// Only the exact uppercase EL32 and EL64 signatures, with both high words zero, give a UEFI kind.
TEST(FirmwareKind, SignatureAndHighWords) {
  struct {
    const char* signature;
    u32 system_table_hi, memory_map_hi;
    int kind;
  } cases[] = {
      {"EL64", 0, 0, FIRMWARE_UEFI64}, {"EL32", 0, 0, FIRMWARE_UEFI32}, {"EL16", 0, 0, FIRMWARE_NONE},
      {"el32", 0, 0, FIRMWARE_NONE},   {"EL32", 1, 0, FIRMWARE_NONE},   {"EL64", 0, 1, FIRMWARE_NONE},
  };
  for (auto& c : cases) {
    boot_params block{};
    memcpy(block.efi_info.firmware_signature, c.signature, 4);
    block.efi_info.system_table_hi = c.system_table_hi;
    block.efi_info.memory_map_hi = c.memory_map_hi;
    EXPECT_EQ(firmware_kind(&block), c.kind) << c.signature << " " << c.system_table_hi << c.memory_map_hi;
  }
}

// A zero system table, a null output pointer or an unknown signature each give -22, and table and
// count keep their earlier values.
TEST(FirmwareConfigTable, RefusesWhatItCannotRead) {
  test_phys::memory mem{MEMORY_SIZE};
  boot_params block{};
  memcpy(block.efi_info.firmware_signature, "EL32", 4);
  u32 table = 7, count = 7;
  EXPECT_EQ(firmware_config_table(&block, &table, &count), -22);  // system table 0
  block.efi_info.system_table = SYSTEM_TABLE;
  EXPECT_EQ(firmware_config_table(&block, nullptr, &count), -22);
  EXPECT_EQ(firmware_config_table(&block, &table, nullptr), -22);
  memcpy(block.efi_info.firmware_signature, "XXXX", 4);
  EXPECT_EQ(firmware_config_table(&block, &table, &count), -22);
  EXPECT_EQ(table, 7u);
  EXPECT_EQ(count, 7u);
}

}  // namespace
