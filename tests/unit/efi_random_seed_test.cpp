// The entropy table from the RNG protocol, the "RandomSeed" variable and an
// earlier loader's table, against the fake firmware; and the plain RNG fill.
#include "uefi/efi_random_seed.h"

#include <gtest/gtest.h>
#include <string.h>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_variables.h"
#include "uefi/efi_log.h"

using namespace fake_uefi;

namespace {
// Status every injected firmware failure returns, so a case can tell the injected error apart from
// the statuses the fakes report on their own.
constexpr efi_status INJECTED = EFI_DEVICE_ERROR;
// The expected console texts are compared with the whole console output, so a case's text is the
// exact concatenation of these warnings in the order they are printed, with nothing else before or
// after.
const std::string NO_SEED = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string NO_MEMORY = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
// Unlike the two warnings above it, this text has no trailing "\r\n", so in NO_SEED + RETAINING it
// must be the very last thing written to the console.
const std::string RETAINING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Deterministic filler: a linear congruential step on state yields the same bytes for the same
// size and state, so the test can rebuild the expected table. The variable uses state 7 and the
// earlier table uses state 11, so their contents differ from each other.
std::vector<u8> pattern(size_t size, u32 state) {
  std::vector<u8> bytes(size);
  for (u8& b : bytes) {
    state = state * 1103515245 + 12345;
    b = static_cast<u8>(state >> 16) | 1;  // never zero: a wiped byte shows
  }
  return bytes;
}

// Fakes are constructed in declaration order, so fw comes first: memory, flow and vars are each
// built from it, and flow holds the configuration tables the stub installs.
struct seed_firmware {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  fake_variables vars{fw};
  fake_rng rng;
  std::vector<u8> variable_bytes, earlier_bytes;
  efi_entropy_table* earlier = nullptr;

  // The log level is a global shared by every test in the process. Resetting it makes each case
  // start at the default, which the expected warning texts assume.
  seed_firmware() { stub_loglevel = STUB_LOGLEVEL_DEFAULT; }
  // Until this is called, LocateProtocol finds no RNG, which is the rng_kind::none case.
  void offer_rng() { fw.install_protocol(EFI_RNG_PROTOCOL_GUID, &rng.protocol); }
  // Keeps a copy of the bytes so the test can predict the variable part of the new table and check
  // that the bytes reserved for it were wiped.
  void seed_variable(size_t size) {
    variable_bytes = pattern(size, 7);
    vars.set(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID, variable_bytes);
  }
  // Models a table left by an earlier loader. watch_seed lets the fake recognise these bytes in
  // any block that is freed, which the seed_frees checks count.
  void earlier_table(u32 length) {
    earlier_bytes = pattern(length, 11);
    // The block is a u32 length followed by the seed bytes, so a length of 512 gives a 516-byte
    // block.
    earlier = static_cast<efi_entropy_table*>(fw.allocate_pool(EfiACPIReclaimMemory, 4 + length));
    earlier->length = length;
    memcpy(earlier->seed, earlier_bytes.data(), length);
    fw.watch_seed(earlier_bytes.data(), length);
    fw.boot_services.InstallConfigurationTable(&TAVRO_EFI_ENTROPY_TABLE_GUID, earlier);
  }
  // Returns the table the firmware now lists under the entropy GUID. That is the stub's new table
  // if it installed one, otherwise the earlier table, or null if neither exists.
  efi_entropy_table* installed() const {
    return static_cast<efi_entropy_table*>(flow.find_table(TAVRO_EFI_ENTROPY_TABLE_GUID));
  }
  // The stub deletes the variable once it has used it, so a false result here means it was
  // consumed.
  bool variable_present() { return vars.find(u"RandomSeed", TAVRO_EFI_ENTROPY_TABLE_GUID) != nullptr; }
  // Reads that deliver the variable report `surplus` bytes more than they
  // wrote, as a firmware that disagrees with its own probe.
  void overstate_variable_reads(u32 surplus) {
    // The replacement must be a lambda without captures to fit a plain function pointer, so the
    // wrapped service and the surplus live in statics. A second call overwrites both.
    static decltype(efi_runtime_services::GetVariable) modelled;
    static u32 extra;
    modelled = fw.runtime_services.GetVariable;
    extra = surplus;
    fw.runtime_services.GetVariable = [](const efi_char16* name, const efi_guid* vendor, u32* attributes,
                                         efi_uintn* size, void* data) -> efi_status {
      const efi_status status = modelled(name, vendor, attributes, size, data);
      // Only reads that deliver data are inflated. The size probe, which passes no buffer, still
      // reports the true size, so the probe and the read disagree by `extra` bytes.
      if (status == EFI_SUCCESS && data) *size += extra;
      return status;
    };
  }
};

// none: no RNG protocol installed; works; raw_refused: the raw algorithm returns EFI_UNSUPPORTED
// but the default algorithm works; fails: both algorithms return EFI_DEVICE_ERROR.
enum class rng_kind { none, works, raw_refused, fails };
// What must become of the earlier loader's table: none means there was no such table, untouched
// means it is still live with its own bytes, wiped_and_freed means it was zeroed and released.
enum class fate { none, untouched, wiped_and_freed };

struct seed_case {
  const char* name;
  rng_kind rng;
  size_t variable;  // bytes of "RandomSeed"; 0: no variable
  int earlier;      // length of an earlier table; -1: none
  // Service to fail and which of its calls, counted from 1. For GetVariable, call 1 is the size
  // probe and call 2 is the read. A null service injects nothing.
  const char* failing;
  unsigned nth;
  // The new table's parts, in this order; none of them: no new table.
  bool rng_part, variable_part, earlier_part;
  // The size follows the sources the stub plans to use, not the ones that deliver. For example, 52
  // = 4 length bytes + 32 RNG bytes + 16 variable bytes, even when the RNG fails or the variable
  // is left unused.
  u32 allocation;  // size of the stub's allocation; 0: nothing allocated
  std::string text;
  bool variable_remains;
  fate earlier_fate;
  // Number of GetRNG calls the fake records; 2 only when the raw algorithm is refused and the
  // default one is tried.
  size_t rng_calls;
  u32 overstated = 0;  // bytes the variable's read reports beyond its probe
};

struct PublishRandomSeed : testing::TestWithParam<seed_case> {};

// One case: set up the sources, optionally inject a failure or an overstated read, publish once,
// then check the console text, frees, allocations, the variable, the RNG calls and the table's
// exact bytes.
TEST_P(PublishRandomSeed, BuildsTheTableFromWhatDelivers) {
  const seed_case& c = GetParam();
  seed_firmware f;
  if (c.rng != rng_kind::none) f.offer_rng();
  if (c.rng == rng_kind::raw_refused) f.rng.raw_status = EFI_UNSUPPORTED;
  // Both statuses fail, yet the cases expect one call, so a device error is not retried with the
  // default algorithm the way EFI_UNSUPPORTED is.
  if (c.rng == rng_kind::fails) f.rng.raw_status = f.rng.default_status = EFI_DEVICE_ERROR;
  if (c.variable) f.seed_variable(c.variable);
  if (c.earlier >= 0) f.earlier_table(c.earlier);
  if (c.failing) f.fw.fail_call(c.failing, INJECTED, c.nth);
  if (c.overstated) f.overstate_variable_reads(c.overstated);
  // Counted after earlier_table() so that its own allocation is not charged to the stub.
  const unsigned allocations_before = f.fw.pool_allocations;

  efi_publish_random_seed();

  EXPECT_EQ(f.fw.con_out_text(), c.text);
  EXPECT_EQ(f.fw.seed_frees, 0u) << "a freed block still held seed bytes";
  EXPECT_EQ(f.fw.double_frees + f.fw.foreign_frees, 0u);
  EXPECT_EQ(f.fw.pool_allocations - allocations_before, c.allocation ? 1u : 0u);
  EXPECT_EQ(f.variable_present(), c.variable_remains);
  // The first GetRNG call must ask for the raw algorithm, and a second call, if any, for the
  // firmware default, which the fake records as nullopt.
  EXPECT_EQ(f.rng.calls.size(), c.rng_calls);
  if (!f.rng.calls.empty()) { EXPECT_EQ(f.rng.calls[0].algorithm, EFI_RNG_ALGORITHM_RAW); }
  if (f.rng.calls.size() > 1) { EXPECT_EQ(f.rng.calls[1].algorithm, std::nullopt); }

  // The new table's seed is the parts in order: RNG bytes as the fake handed them out, then the
  // variable, then the earlier table.
  std::vector<u8> expected;
  if (c.rng_part) expected = f.rng.handed_out;
  if (c.variable_part) expected.insert(expected.end(), f.variable_bytes.begin(), f.variable_bytes.end());
  if (c.earlier_part) expected.insert(expected.end(), f.earlier_bytes.begin(), f.earlier_bytes.end());
  const bool made = c.rng_part || c.variable_part || c.earlier_part;
  efi_entropy_table* table = f.installed();
  if (made) {
    ASSERT_NE(table, nullptr);
    // A new table must be a fresh block; reusing or extending the earlier loader's block fails
    // here.
    ASSERT_NE(table, f.earlier);
    ASSERT_EQ(table->length, expected.size());
    EXPECT_EQ(std::vector<u8>(table->seed, table->seed + table->length), expected);
    EXPECT_EQ(f.fw.live_pool.at(table).type, EfiACPIReclaimMemory);
    // The block's size is the planned allocation even when fewer parts arrived, e.g. 36 bytes with
    // a length of 0 is impossible here but 52 bytes with a length of 32 is expected.
    EXPECT_EQ(f.fw.live_pool.at(table).size, c.allocation);
    // Bytes reserved for a variable that was not used lie beyond table->length but inside the
    // block. With the RNG part present they start after the RNG bytes, and they must be zero.
    if (c.variable && !c.variable_part) {  // the space kept for the variable is wiped
      const u8* reserved = table->seed + (c.rng_part ? EFI_RNG_SEED_SIZE : 0);
      EXPECT_EQ(std::vector<u8>(reserved, reserved + c.variable), std::vector<u8>(c.variable, 0));
    }
  } else {
    // Nothing new was installed, so the GUID still lists the earlier table, or nothing if there
    // was none.
    EXPECT_EQ(table, f.earlier);  // nothing new installed
  }
  // Any live block beyond the new table and an untouched earlier table is a leak.
  EXPECT_EQ(f.fw.live_pool.size(), (made ? 1u : 0u) + (c.earlier_fate == fate::untouched ? 1u : 0u));

  if (c.earlier_fate == fate::untouched) {
    EXPECT_EQ(f.fw.live_pool.count(f.earlier), 1u);
    EXPECT_EQ(f.earlier->length, u32(c.earlier));
    EXPECT_EQ(std::vector<u8>(f.earlier->seed, f.earlier->seed + c.earlier), f.earlier_bytes);
  } else if (c.earlier_fate == fate::wiped_and_freed) {
    EXPECT_EQ(f.fw.live_pool.count(f.earlier), 0u);
    EXPECT_EQ(f.earlier->length, u32(c.earlier));  // the fake keeps freed blocks readable
    EXPECT_EQ(std::vector<u8>(f.earlier->seed, f.earlier->seed + c.earlier), std::vector<u8>(c.earlier, 0));
  }
}

using R = rng_kind;
using F = fate;
// Boundaries: an earlier table of 512 bytes is appended, while 513 or 0 is left in place and the
// new table is built without it. installation_fails plans 152 = 4 + 32 + 16 + 100 yet keeps the
// earlier table. allocation_fails makes no GetRNG call, because the allocation comes first.
INSTANTIATE_TEST_SUITE_P(
    Sources, PublishRandomSeed,
    testing::Values(
        seed_case{"rng_only", R::works, 0, -1, nullptr, 0, true, false, false, 36, "", false, F::none, 1},
        seed_case{"raw_refused_default_used", R::raw_refused, 0, -1, nullptr, 0, true, false, false, 36, "",
                  false, F::none, 2},
        seed_case{"rng_error_not_retried", R::fails, 16, -1, nullptr, 0, false, true, false, 52, "", false,
                  F::none, 1},
        seed_case{"rng_then_variable", R::works, 24, -1, nullptr, 0, true, true, false, 60, "", false, F::none,
                  1},
        seed_case{"variable_without_rng", R::none, 8, -1, nullptr, 0, false, true, false, 12, "", false,
                  F::none, 0},
        seed_case{"variable_not_deletable", R::works, 16, -1, "SetVariable", 1, true, false, false, 52, "",
                  true, F::none, 1},
        seed_case{"variable_unreadable", R::works, 16, -1, "GetVariable", 2, true, false, false, 52, "", true,
                  F::none, 1},
        seed_case{"variable_read_overstated", R::works, 16, -1, nullptr, 0, true, false, false, 52, "", false,
                  F::none, 1, 1},
        seed_case{"only_variable_read_overstated", R::none, 16, -1, nullptr, 0, false, false, false, 20, NO_SEED,
                  false, F::none, 0, 1},
        seed_case{"earlier_512_appended", R::works, 8, 512, nullptr, 0, true, true, true, 4 + 32 + 8 + 512, "",
                  false, F::wiped_and_freed, 1},
        seed_case{"earlier_513_replaced", R::works, 0, 513, nullptr, 0, true, false, false, 36, "", false,
                  F::untouched, 1},
        seed_case{"earlier_empty_replaced", R::works, 0, 0, nullptr, 0, true, false, false, 36, "", false,
                  F::untouched, 1},
        seed_case{"no_source", R::none, 0, -1, nullptr, 0, false, false, false, 0, "", false, F::none, 0},
        seed_case{"no_source_earlier_kept", R::none, 0, 100, nullptr, 0, false, false, false, 0, "", false,
                  F::untouched, 0},
        seed_case{"nothing_gathered", R::fails, 0, -1, nullptr, 0, false, false, false, 36, NO_SEED, false,
                  F::none, 1},
        seed_case{"nothing_gathered_earlier_kept", R::fails, 0, 100, nullptr, 0, false, false, false, 36,
                  NO_SEED + RETAINING, false, F::untouched, 1},
        seed_case{"earlier_out_of_range_still_warned", R::fails, 0, 513, nullptr, 0, false, false, false, 36,
                  NO_SEED + RETAINING, false, F::untouched, 1},
        seed_case{"only_variable_not_deletable", R::none, 16, -1, "SetVariable", 1, false, false, false, 20,
                  NO_SEED, true, F::none, 0},
        seed_case{"allocation_fails", R::works, 16, 100, "AllocatePool", 1, false, false, false, 0,
                  NO_MEMORY + RETAINING, true, F::untouched, 0},
        seed_case{"installation_fails", R::works, 16, 100, "InstallConfigurationTable", 1, false, false, false,
                  152, NO_SEED + RETAINING, false, F::untouched, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe claims 0xfffffff0 bytes. Adding the 4-byte header and 32 RNG bytes would wrap a u32 to
// 0x14, so the request must clamp at 0xffffffff instead. The refused allocation ends the publish
// before any GetRNG call.
TEST(PublishRandomSeedSize, SaturatesInsteadOfWrapping) {
  seed_firmware f;
  f.offer_rng();
  // Static because the lambda cannot capture. It is reset here so a rerun of the test does not
  // read a stale value.
  static u32 requested;
  requested = 0;
  f.fw.runtime_services.GetVariable = [](const efi_char16*, const efi_guid*, u32*, efi_uintn* size,
                                         void*) -> efi_status {
    *size = 0xfffffff0;  // a firmware that claims a vast variable
    return EFI_BUFFER_TOO_SMALL;
  };
  f.fw.boot_services.AllocatePool = [](efi_memory_type, efi_uintn size, void**) -> efi_status {
    requested = size;
    return EFI_OUT_OF_RESOURCES;
  };
  efi_publish_random_seed();
  EXPECT_EQ(requested, 0xffffffffu);
  EXPECT_EQ(f.fw.con_out_text(), NO_MEMORY);
  EXPECT_EQ(f.rng.calls.size(), 0u);
}

// memcmp checks the constant's stored bytes, so each GUID field's byte order in memory matters,
// not only its numeric value.
TEST(EntropyTableGuid, HasThePublishedByteOrder) {
  const u8 bytes[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                        0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
  EXPECT_EQ(memcmp(&TAVRO_EFI_ENTROPY_TABLE_GUID, bytes, 16), 0);
}

// Whether the RNG protocol is installed, what its default algorithm returns, and what efi_rng_fill
// must then return.
struct fill_case {
  const char* name;
  bool offered;
  efi_status default_status;
  efi_status expected;
};

struct RngFill : testing::TestWithParam<fill_case> {};

// efi_rng_fill asks once with the default algorithm, passes the firmware's status through, returns
// EFI_NOT_FOUND without a protocol, and prints nothing.
TEST_P(RngFill, DefaultAlgorithmAndTheFirmwaresStatus) {
  const fill_case& c = GetParam();
  fake_firmware fw;
  fake_rng rng;
  if (c.offered) fw.install_protocol(EFI_RNG_PROTOCOL_GUID, &rng.protocol);
  // A raw request would fail, so a filled buffer proves the raw algorithm was not used.
  rng.raw_status = EFI_DEVICE_ERROR;  // never asked for
  rng.default_status = c.default_status;
  u8 buffer[48] = {};
  EXPECT_EQ(efi_rng_fill(sizeof buffer, buffer), c.expected);
  EXPECT_EQ(rng.calls.size(), c.offered ? 1u : 0u);
  if (c.offered) { EXPECT_EQ(rng.calls[0].algorithm, std::nullopt); }
  // On success, the 48 zeroed bytes must be exactly what the fake handed out.
  if (c.expected == EFI_SUCCESS) { EXPECT_EQ(std::vector<u8>(buffer, buffer + 48), rng.handed_out); }
  EXPECT_EQ(fw.con_out_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RngFill,
                         testing::Values(fill_case{"filled", true, EFI_SUCCESS, EFI_SUCCESS},
                                         fill_case{"no_protocol", false, EFI_SUCCESS, EFI_NOT_FOUND},
                                         fill_case{"refused", true, EFI_NOT_READY, EFI_NOT_READY}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
