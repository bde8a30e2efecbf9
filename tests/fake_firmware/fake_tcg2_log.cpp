/*
 * Builds TCG event logs byte by byte and serves them through GetEventLog on a fake_tcg2. The event
 * helpers lay out records in host byte order, and tcg_event_log collects them along with each
 * event's start offset. While it is alive, a fake_tcg2_log is the single log that get_event_log
 * answers from, chosen by format, and it also assembles the final events table for the boot flow.
 */
#include "tests/fake_firmware/fake_tcg2_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake_uefi {
namespace {
// Set by the newest fake_tcg2_log; get_event_log reaches its data only through this pointer.
fake_tcg2_log* current_log;

template <typename T>
void append(std::vector<u8>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(&out[at], &value, sizeof value);
}

void append_bytes(std::vector<u8>& out, const std::vector<u8>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

efi_status get_event_log(efi_tcg2_protocol*, efi_tcg2_event_log_format format,
                         efi_physical_address* location, efi_physical_address* last_entry,
                         efi_bool* truncated) {
  if (auto failure = fake_firmware::current().enter("GetEventLog")) return *failure;
  if (!current_log) abort();
  fake_tcg2_log& fake = *current_log;
  // Only the first request takes the snapshot, so later GetEventLog calls leave the counts as they
  // were when log reading began.
  if (fake.requested.empty())
    for (const char* service : {"LocateProtocol", "AllocatePool", "FreePool", "InstallConfigurationTable"})
      fake.calls_at_first_request[service] = fake_firmware::current().calls(service);
  fake.requested.push_back(format);
  const fake_tcg2_log::answer* a = format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2     ? &fake.tcg_2
                                   : format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? &fake.tcg_1_2
                                                                                 : nullptr;
  // An unknown format and a format whose log is unset both answer EFI_INVALID_PARAMETER, before
  // that format's status is consulted.
  if (!a || !a->log) return EFI_INVALID_PARAMETER;
  if (a->status != EFI_SUCCESS) return a->status;
  const tcg_event_log& log = *a->log;
  *location = a->location.value_or(reinterpret_cast<uintptr_t>(log.bytes.data()));
  *last_entry = a->last_entry.value_or(log.starts.empty() ? 0 : log.address_of(log.starts.size() - 1));
  *truncated = 0;
  return EFI_SUCCESS;
}
}  // namespace

// With two banks, the data is 16 signature bytes, 8 of class and version, 4 of count, 8 of bank
// entries and 1 of vendor size, 37 in all, and the whole event is 69 bytes.
std::vector<u8> tcg_log_header_record(const std::vector<tcg_bank>& banks) {
  std::vector<u8> data(TCG_LOG_HEADER_SIGNATURE, TCG_LOG_HEADER_SIGNATURE + 16);
  append<u32>(data, 0);  // platformClass: client
  append<u8>(data, 0);   // versionMinor
  append<u8>(data, 2);   // versionMajor
  append<u8>(data, 0);   // errata
  append<u8>(data, 1);   // uintnSize: 32-bit
  append<u32>(data, banks.size());
  for (const tcg_bank& b : banks) {
    append(data, b.algorithm);
    append(data, b.digest_size);
  }
  append<u8>(data, 0);  // vendorInfoSize
  return tcg12_event(0, EV_NO_ACTION, data);
}

std::vector<u8> tcg12_event(u32 pcr, u32 type, const std::vector<u8>& data) {
  std::vector<u8> e;
  append(e, pcr);
  append(e, type);
  // A PCR 4 event gets digest bytes 4 to 23, while EV_NO_ACTION events keep a zero digest.
  for (int i = 0; i < 20; ++i) e.push_back(type == EV_NO_ACTION ? 0 : u8(pcr + i));
  append<u32>(e, data.size());
  append_bytes(e, data);
  return e;
}

std::vector<u8> crypto_agile_event(u32 pcr, u32 type, const std::vector<tcg_bank>& digests,
                                   const std::vector<u8>& data) {
  std::vector<u8> e;
  append(e, pcr);
  append(e, type);
  append<u32>(e, digests.size());
  for (const tcg_bank& b : digests) {
    append(e, b.algorithm);
    // Each digest byte is pcr*16 + algorithm + i, truncated to 8 bits.
    for (u16 i = 0; i < b.digest_size; ++i) e.push_back(u8(pcr * 16 + b.algorithm + i));
  }
  append<u32>(e, data.size());
  append_bytes(e, data);
  return e;
}

// The offset is taken before appending, so starts holds each event's first byte; the log is
// returned so adds can be chained.
tcg_event_log& tcg_event_log::add(const std::vector<u8>& event) {
  starts.push_back(bytes.size());
  append_bytes(bytes, event);
  return *this;
}

u32 tcg_event_log::address_of(size_t event) const {
  return reinterpret_cast<uintptr_t>(bytes.data()) + starts.at(event);
}

u32 tcg_event_log::end() const { return reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size(); }

fake_tcg2_log::fake_tcg2_log(fake_tcg2& tcg2) {
  current_log = this;
  tcg2.protocol.GetEventLog = get_event_log;
}

// Clears the pointer only if no newer log has replaced it.
fake_tcg2_log::~fake_tcg2_log() {
  if (current_log == this) current_log = nullptr;
}

void fake_tcg2_log::install_final_events(fake_boot_flow& flow, u64 number_of_events,
                                         const std::vector<std::vector<u8>>& events) {
  // Version is written as an 8-byte 1, and number_of_events is written as given rather than
  // counted from events.
  final_events.clear();
  append<u64>(final_events, 1);
  append(final_events, number_of_events);
  for (const auto& e : events) append_bytes(final_events, e);
  flow.add_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, final_events.data());
}

}  // namespace fake_uefi
