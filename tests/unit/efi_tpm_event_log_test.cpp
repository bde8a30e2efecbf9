// The copy of the firmware's TPM event log into the measured log table:
// both log formats, the sizing of the last event and of the final events,
// corrupt logs that must not be read beyond, and every failure path.
#include "uefi/efi_tpm_event_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_tcg2_log.h"
#include "uefi/types/tcg2.h"

using namespace fake_uefi;

namespace {
const std::vector<tcg_bank> BANKS = {SHA1_BANK, SHA256_BANK};
const std::vector<u8> TAG_DATA = {0xed, 0x22, 0x3b, 0x8f, 3, 0, 0, 0, 'a', 'b', 0};

std::vector<u8> agile(u32 pcr, const std::vector<u8>& data = TAG_DATA,
                      const std::vector<tcg_bank>& digests = BANKS) {
  return crypto_agile_event(pcr, EV_EVENT_TAG, digests, data);
}

template <typename T>
void put(std::vector<u8>& bytes, size_t at, T value) {
  std::memcpy(&bytes[at], &value, sizeof value);
}

// Offsets into the events built by the fake's builders.
constexpr size_t EVENT_SIZE_FIELD = 28;  // of a TCG 1.2 event and the log header
constexpr size_t LOG_HEADER_ALGORITHM_COUNT = 32 + 24;
constexpr size_t LOG_HEADER_ALGORITHMS = 28;  // into the header's data
// EventSize of an agile event with both default banks.
constexpr size_t AGILE_EVENT_SIZE = 12 + 2 + 20 + 2 + 32 + 4;

// A crypto-agile log: its header event, then the given events.
tcg_event_log agile_log(const std::vector<std::vector<u8>>& events,
                        const std::vector<u8>& header = tcg_log_header_record(BANKS)) {
  tcg_event_log log;
  log.add(header);
  for (const auto& e : events) log.add(e);
  return log;
}

struct tpm_log_fixture {
  fake_firmware fw;
  fake_memory memory{fw};
  fake_boot_flow flow{memory};
  fake_tcg2 tcg2;
  fake_tcg2_log tcg2_log{tcg2};

  tpm_log_fixture() { fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol); }

  // The installed table's bytes, checked against its pool block.
  std::vector<u8> table() const {
    auto* t = static_cast<u8*>(flow.find_table(TAVRO_EFI_MEASURED_LOG_GUID));
    if (!t) return {};
    const pool_block& block = fw.live_pool.at(t);
    EXPECT_EQ(block.type, EfiACPIReclaimMemory);
    return std::vector<u8>(t, t + block.size);
  }
  bool nothing_installed() const {
    return !flow.find_table(TAVRO_EFI_MEASURED_LOG_GUID) && fw.live_pool.empty();
  }
};

// log_size, final_events_size, log_format, the log, three zero bytes.
std::vector<u8> table_of(const std::vector<u8>& log, u32 final_events_size, u8 format) {
  std::vector<u8> t(12 + log.size(), 0);
  put<u32>(t, 0, log.size());
  put<u32>(t, 4, final_events_size);
  t[8] = format;
  std::memcpy(&t[9], log.data(), log.size());
  return t;
}

std::vector<u8> first_bytes(const tcg_event_log& log, size_t n) {
  return std::vector<u8>(log.bytes.begin(), log.bytes.begin() + n);
}

TEST(TpmEventLog, CryptoAgileLogIsCopiedWithTheFinalEvents) {
  tpm_log_fixture f;
  f.tcg2_log.tcg_2.log = agile_log({agile(9), agile(7, {1, 2, 3}), agile(9, {})});
  f.tcg2_log.install_final_events(f.flow, 2, {agile(9), agile(14, {4})});
  efi_publish_tpm_event_log();
  const tcg_event_log& log = *f.tcg2_log.tcg_2.log;
  const u32 final_size = 2 * AGILE_EVENT_SIZE + TAG_DATA.size() + 1;
  EXPECT_EQ(f.table(), table_of(log.bytes, final_size, 2));
  EXPECT_EQ(f.tcg2_log.requested, std::vector<efi_tcg2_event_log_format>{2});
  EXPECT_EQ(f.fw.con_out_text(), "");
  EXPECT_EQ(f.fw.live_pool_count(), 1u);  // the table alone: nothing temporary is left
}

TEST(TpmEventLog, Tcg12LogWhenThereIsNoCryptoAgileOne) {
  tpm_log_fixture f;
  tcg_event_log log;
  log.add(tcg12_event(0, 8, {1, 2})).add(tcg12_event(9, EV_EVENT_TAG, TAG_DATA));
  f.tcg2_log.tcg_1_2.log = log;
  f.tcg2_log.install_final_events(f.flow, 1, {agile(9)});  // not read for this format
  efi_publish_tpm_event_log();
  // last - first + 32 + the last event's EventSize: the whole log.
  EXPECT_EQ(f.table(), table_of(log.bytes, 0, 1));
  EXPECT_EQ(f.tcg2_log.requested, (std::vector<efi_tcg2_event_log_format>{2, 1}));
}

// Logs whose last event cannot be sized, or that are no log at all: the
// copy ends where the last event begins, or is empty.
struct log_case {
  const char* name;
  std::function<tcg_event_log()> build;
  enum { up_to_last_event, empty } copied;
  bool tcg_1_2 = false;
};

void PrintTo(const log_case& c, std::ostream* os) { *os << c.name; }

class TpmEventLogSizing : public testing::TestWithParam<log_case> {};

TEST_P(TpmEventLogSizing, CopiesOnlyWhatCanBeSized) {
  tpm_log_fixture f;
  tcg_event_log log = GetParam().build();
  (GetParam().tcg_1_2 ? f.tcg2_log.tcg_1_2 : f.tcg2_log.tcg_2).log = log;
  f.tcg2_log.install_final_events(f.flow, 1, {agile(9)});
  efi_publish_tpm_event_log();
  const size_t copied = GetParam().copied == log_case::empty ? 0 : log.starts.back();
  // A header that cannot be used sizes no final event either.
  const bool header_usable = std::string(GetParam().name).rfind("header_", 0) != 0;
  const u32 final_size = GetParam().tcg_1_2 || !header_usable ? 0 : AGILE_EVENT_SIZE + TAG_DATA.size();
  EXPECT_EQ(f.table(), table_of(first_bytes(log, copied), final_size, GetParam().tcg_1_2 ? 1 : 2));
  EXPECT_EQ(f.fw.con_out_text(), "");
}

tcg_event_log with_header(std::function<void(std::vector<u8>&)> change) {
  std::vector<u8> header = tcg_log_header_record(BANKS);
  change(header);
  return agile_log({agile(9), agile(9)}, header);
}

tcg_event_log with_last(std::function<void(std::vector<u8>&)> change) {
  std::vector<u8> last = agile(9);
  change(last);
  return agile_log({agile(7), last});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpmEventLogSizing,
    testing::Values(
        log_case{"last_names_a_bank_the_header_lacks",
                 [] { return agile_log({agile(9), agile(9, TAG_DATA, {SHA1_BANK, SHA384_BANK})}); },
                 log_case::up_to_last_event},
        log_case{"last_has_fewer_digests_than_banks",
                 [] { return agile_log({agile(9), agile(9, TAG_DATA, {SHA256_BANK})}); },
                 log_case::up_to_last_event},
        log_case{"last_is_type_0_with_no_data",
                 [] { return agile_log({agile(9), crypto_agile_event(9, 0, BANKS, {})}); },
                 log_case::up_to_last_event},
        log_case{"last_event_size_runs_past_4g",
                 [] { return with_last([](auto& e) { put<u32>(e, 12 + 22 + 34, 0xfffffff0); }); },
                 log_case::up_to_last_event},
        log_case{"header_signature_differs",
                 [] { return with_header([](auto& h) { h[32 + 14] = '4'; }); },
                 log_case::up_to_last_event},
        log_case{"header_digest_not_zero", [] { return with_header([](auto& h) { h[27] = 1; }); },
                 log_case::up_to_last_event},
        log_case{"header_pcr_not_0", [] { return with_header([](auto& h) { h[0] = 1; }); },
                 log_case::up_to_last_event},
        log_case{"header_type_not_no_action", [] { return with_header([](auto& h) { h[4] = 4; }); },
                 log_case::up_to_last_event},
        log_case{"header_without_algorithms",
                 [] { return with_header([](auto& h) { put<u32>(h, LOG_HEADER_ALGORITHM_COUNT, 0); }); },
                 log_case::up_to_last_event},
        // Corrupt counts and sizes that would make the header reach into
        // the events after it.
        // This one's events carry every bank the header counts, so that only the
        // header's own size, one byte short of its last bank, refuses it.
        log_case{"header_algorithms_beyond_its_data",
                 [] {
                   const std::vector<tcg_bank> banks = {SHA1_BANK, SHA256_BANK, SHA384_BANK};
                   std::vector<u8> header = tcg_log_header_record(banks);
                   put<u32>(header, EVENT_SIZE_FIELD, LOG_HEADER_ALGORITHMS + banks.size() * 4 - 1);
                   return agile_log({agile(9, TAG_DATA, banks), agile(9, TAG_DATA, banks)}, header);
                 },
                 log_case::up_to_last_event},
        log_case{"header_event_size_past_the_last_entry",
                 [] { return with_header([](auto& h) { put<u32>(h, 28, 0x10000); }); },
                 log_case::up_to_last_event},
        log_case{"header_event_size_wraps_past_4g",
                 [] { return with_header([](auto& h) { put<u32>(h, 28, 0xfffffff0); }); },
                 log_case::up_to_last_event},
        log_case{"header_event_size_too_small_for_the_bank_list",
                 [] { return with_header([](auto& h) { put<u32>(h, 28, 27); }); },
                 log_case::up_to_last_event},
        log_case{"tcg_1_2_last_event_size_runs_past_4g",
                 [] {
                   std::vector<u8> last = tcg12_event(9, EV_EVENT_TAG, TAG_DATA);
                   put<u32>(last, 28, 0xfffffff0);
                   tcg_event_log log;
                   log.add(tcg12_event(0, 8, {})).add(last);
                   return log;
                 },
                 log_case::up_to_last_event, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A log said to start just above address 0 whose last event ends at 4 GiB:
// its size fits 32 bits but not with the table's 12 bytes added, so an
// empty table is installed rather than a wrapped one.
TEST(TpmEventLog, SizeThatWrapsWithTheTableCopiesNothing) {
  static std::vector<u32> requested;
  for (u32 location : {1u, 11u}) {  // sizes 0xfffffffe and 0xfffffff4
    SCOPED_TRACE(location);
    tpm_log_fixture f;
    requested.clear();
    f.fw.boot_services.AllocatePool = [](efi_memory_type type, efi_uintn size, void** buffer) -> efi_status {
      requested.push_back(size);
      // A wrapped size gets a block too small for any copy: refused here so
      // that the fault fails the test instead of crashing it.
      if (size < 12) return EFI_OUT_OF_RESOURCES;
      *buffer = fake_firmware::current().allocate_pool(type, size);
      return EFI_SUCCESS;
    };
    tcg_event_log& log = f.tcg2_log.tcg_1_2.log.emplace();
    log.add(tcg12_event(9, EV_EVENT_TAG, TAG_DATA));
    put<u32>(log.bytes, EVENT_SIZE_FIELD, 0xffffffff - log.address_of(0) - 32);
    f.tcg2_log.tcg_1_2.location = location;
    efi_publish_tpm_event_log();
    EXPECT_EQ(requested, std::vector<u32>{12});
    EXPECT_EQ(f.table(), table_of({}, 0, 1));
    EXPECT_EQ(f.fw.con_out_text(), "");
  }
}

// Where the firmware says the log and its last entry are.
struct entry_case {
  const char* name;
  std::function<u64(const tcg_event_log&)> last_entry;
  size_t log_size;  // expected
};

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }

class TpmEventLogLastEntry : public testing::TestWithParam<entry_case> {};

TEST_P(TpmEventLogLastEntry, GivesTheTableItsSize) {
  tpm_log_fixture f;
  f.tcg2_log.tcg_2.log = agile_log({agile(9), agile(9)});
  f.tcg2_log.tcg_2.last_entry = GetParam().last_entry(*f.tcg2_log.tcg_2.log);
  efi_publish_tpm_event_log();
  const std::vector<u8> t = f.table();
  ASSERT_EQ(t.size(), 12 + GetParam().log_size);
  EXPECT_EQ(t, table_of(first_bytes(*f.tcg2_log.tcg_2.log, GetParam().log_size), 0, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpmEventLogLastEntry,
    testing::Values(
        entry_case{"last_entry_0", [](const auto&) { return u64(0); }, 0},
        entry_case{"last_entry_before_the_first",
                   [](const auto& log) { return u64(log.address_of(0) - 64); }, 0},
        // A log of its header alone: the header is no crypto-agile event.
        entry_case{"last_entry_is_the_header", [](const auto& log) { return u64(log.address_of(0)); }, 0},
        entry_case{"last_entry_is_the_middle_event",
                   [](const auto& log) { return u64(log.address_of(1)); },
                   tcg_log_header_record(BANKS).size() + AGILE_EVENT_SIZE + TAG_DATA.size()}),
    [](const auto& info) { return std::string(info.param.name); });

struct final_case {
  const char* name;
  u64 number_of_events;
  std::vector<std::vector<u8>> events;
  u32 final_events_size;
};

void PrintTo(const final_case& c, std::ostream* os) { *os << c.name; }

class TpmEventLogFinalEvents : public testing::TestWithParam<final_case> {};

TEST_P(TpmEventLogFinalEvents, WalksTheSizableEvents) {
  tpm_log_fixture f;
  f.tcg2_log.tcg_2.log = agile_log({agile(9)});
  f.tcg2_log.install_final_events(f.flow, GetParam().number_of_events, GetParam().events);
  efi_publish_tpm_event_log();
  EXPECT_EQ(f.table(), table_of(f.tcg2_log.tcg_2.log->bytes, GetParam().final_events_size, 2));
}

std::vector<u8> unsized() { return agile(9, TAG_DATA, {SHA1_BANK, SHA384_BANK}); }
std::vector<u8> runs_past_4g() {
  std::vector<u8> e = agile(9);
  put<u32>(e, 12 + 22 + 34, 0xfffffff0);
  return e;
}
constexpr u32 ONE = AGILE_EVENT_SIZE + 11;  // agile(9) with TAG_DATA

INSTANTIATE_TEST_SUITE_P(
    Cases, TpmEventLogFinalEvents,
    testing::Values(
        final_case{"no_events", 0, {agile(9)}, 0},
        final_case{"three_events", 3, {agile(9), agile(7, {}), agile(9, {1})}, ONE + (ONE - 11) + (ONE - 10)},
        final_case{"second_of_three_unsized", 3, {agile(9), unsized(), agile(9)}, ONE},
        final_case{"count_below_the_events", 1, {agile(9), agile(9)}, ONE},
        final_case{"only_the_low_half_of_the_count", (1ull << 32) | 2, {agile(9), agile(9), agile(9)}, 2 * ONE},
        final_case{"negative_count", 0xffffffff, {agile(9)}, 0},
        final_case{"event_size_runs_past_4g", 2, {agile(9), runs_past_4g()}, ONE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TpmEventLog, NoFinalEventsTableGivesZero) {
  tpm_log_fixture f;
  f.tcg2_log.tcg_2.log = agile_log({agile(9)});
  efi_publish_tpm_event_log();
  EXPECT_EQ(f.table(), table_of(f.tcg2_log.tcg_2.log->bytes, 0, 2));
}

// Failures: at most one message, and nothing left behind.
struct failure_case {
  const char* name;
  std::function<void(tpm_log_fixture&)> arrange;
  std::string text;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class TpmEventLogFailure : public testing::TestWithParam<failure_case> {};

TEST_P(TpmEventLogFailure, InstallsNothing) {
  tpm_log_fixture f;
  f.tcg2_log.tcg_2.log = agile_log({agile(9)});
  GetParam().arrange(f);
  efi_publish_tpm_event_log();
  EXPECT_TRUE(f.nothing_installed());
  EXPECT_EQ(f.fw.con_out_text(), GetParam().text);
  EXPECT_EQ(f.fw.double_frees + f.fw.foreign_frees, 0u);
  EXPECT_TRUE(f.fw.unexpected_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpmEventLogFailure,
    testing::Values(
        failure_case{"no_tcg2_protocol",
                     [](auto& f) { f.fw.remove_protocol(EFI_TCG2_PROTOCOL_GUID); }, ""},
        failure_case{"locate_protocol_fails",
                     [](auto& f) { f.fw.fail_call("LocateProtocol", EFI_DEVICE_ERROR); }, ""},
        failure_case{"no_log_in_either_format", [](auto& f) { f.tcg2_log.tcg_2.log.reset(); }, ""},
        failure_case{"both_formats_fail",
                     [](auto& f) {
                       f.tcg2_log.tcg_1_2.log = f.tcg2_log.tcg_2.log;
                       f.fw.fail_call("GetEventLog", EFI_DEVICE_ERROR, 1, 2);
                     },
                     ""},
        failure_case{"location_0_in_both_formats",
                     [](auto& f) {
                       f.tcg2_log.tcg_1_2.log = f.tcg2_log.tcg_2.log;
                       f.tcg2_log.tcg_2.location = f.tcg2_log.tcg_1_2.location = 0;
                     },
                     ""},
        failure_case{"log_above_4g",
                     [](auto& f) { f.tcg2_log.tcg_2.location = (1ull << 32) | f.tcg2_log.tcg_2.log->address_of(0); },
                     ""},
        failure_case{"last_entry_above_4g",
                     [](auto& f) { f.tcg2_log.tcg_2.last_entry = (1ull << 32) | f.tcg2_log.tcg_2.log->address_of(1); },
                     ""},
        failure_case{"table_not_allocated",
                     [](auto& f) { f.fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES); },
                     "EFI stub: ERROR: Unable to allocate memory for event log\r\n"},
        failure_case{"table_not_installed",
                     [](auto& f) { f.fw.fail_call("InstallConfigurationTable", EFI_OUT_OF_RESOURCES); },
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
