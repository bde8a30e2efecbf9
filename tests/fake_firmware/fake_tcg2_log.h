#pragma once
// The event log side of the fake TCG2 protocol: GetEventLog for both log
// formats over logs built byte by byte (header event with its banks,
// crypto-agile events, TCG 1.2 events), and a final events table that the
// firmware installs as a configuration table.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_boot_flow.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "uefi/types/tcg2_log.h"

namespace fake_uefi {

struct tcg_bank {
  u16 algorithm;
  u16 digest_size;
};
inline constexpr tcg_bank SHA1_BANK{TPM_ALG_SHA1, 20};
inline constexpr tcg_bank SHA256_BANK{TPM_ALG_SHA256, 32};
inline constexpr tcg_bank SHA384_BANK{TPM_ALG_SHA384, 48};

// Events as the firmware lays them. Digest bytes are a pattern of the
// event's PCR and bank, so that copies can be compared byte for byte.
std::vector<u8> tcg_log_header_record(const std::vector<tcg_bank>& banks);
std::vector<u8> tcg12_event(u32 pcr, u32 type, const std::vector<u8>& data);
std::vector<u8> crypto_agile_event(u32 pcr, u32 type, const std::vector<tcg_bank>& digests,
                                   const std::vector<u8>& data);

// A log: its bytes and where each event starts.
struct tcg_event_log {
  std::vector<u8> bytes;
  std::vector<size_t> starts;
  tcg_event_log& add(const std::vector<u8>& event);
  u32 address_of(size_t event) const;
  u32 end() const;
};

// GetEventLog on a fake_tcg2. A format without a log answers
// EFI_INVALID_PARAMETER. The location is the log's first byte and the last
// entry the start of its last event (0 for an empty log), unless a test
// sets them itself.
struct fake_tcg2_log {
  explicit fake_tcg2_log(fake_tcg2& tcg2);
  ~fake_tcg2_log();
  fake_tcg2_log(const fake_tcg2_log&) = delete;
  fake_tcg2_log& operator=(const fake_tcg2_log&) = delete;

  struct answer {
    std::optional<tcg_event_log> log;
    efi_status status = EFI_SUCCESS;
    std::optional<u64> location, last_entry;  // overrides
  };
  answer tcg_1_2, tcg_2;
  std::vector<efi_tcg2_event_log_format> requested;
  // Call counts of the firmware's services at the first GetEventLog call,
  // so that a sweep can aim at the calls that follow it.
  std::map<std::string, unsigned> calls_at_first_request;

  // The final events table: Version 1, NumberOfEvents, then the events,
  // installed as a configuration table of the firmware.
  std::vector<u8> final_events;
  void install_final_events(fake_boot_flow& flow, u64 number_of_events,
                            const std::vector<std::vector<u8>>& events);
};

}  // namespace fake_uefi
