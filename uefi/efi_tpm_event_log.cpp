#include "uefi/efi_tpm_event_log.h"

#include <stdint.h>

#include "extract/memory.h"
#include "uefi/efi_config_table.h"
#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"
#include "uefi/types/tcg2.h"
#include "uefi/types/tcg2_log.h"

namespace {
// The stub reads only below 4 GiB: an event or header whose end would not
// fit 32 bits comes from a corrupt log and cannot be sized. Ends are
// computed with overflow checks, never wrapped.
constexpr u32 NO_LIMIT = 0xffffffff;
constexpr u32 TABLE_OVERHEAD = sizeof(tavro_measured_log_table) + TAVRO_MEASURED_LOG_TAIL;
static_assert(TABLE_OVERHEAD == 12);

u32 address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }
const u8* pointer_to(u32 address) { return reinterpret_cast<const u8*>(static_cast<uintptr_t>(address)); }

// False when at + length does not fit 32 bits or passes limit.
bool ends_by(u32 at, u32 length, u32 limit, u32* end) {
  return !__builtin_add_overflow(at, length, end) && *end <= limit;
}

struct digest_sizes {
  const tcg_log_header_algorithm_size* entries;
  u32 count;  // 0: the header is no usable header event
};

// The algorithm array of the header event at `header`. The header data
// with its whole array must lie inside the header's event data, and that
// must end at or before `limit`, so that no count reads beyond the header.
digest_sizes log_header_digest_sizes(const u8* header, u32 limit) {
  static constexpr u8 zero_digest[sizeof tcg_pcr_event::Digest] = {};
  const auto* h = reinterpret_cast<const tcg_pcr_event*>(header);
  if (h->PCRIndex != 0 || h->EventType != EV_NO_ACTION) return {};
  if (bytes_differ(h->Digest, zero_digest, sizeof zero_digest)) return {};
  u32 end;
  if (h->EventSize < sizeof(tcg_log_header_event) ||
      !ends_by(address_of(header), sizeof *h, limit, &end) || !ends_by(end, h->EventSize, limit, &end))
    return {};
  const auto* id = reinterpret_cast<const tcg_log_header_event*>(h->Event);
  if (bytes_differ(id->signature, TCG_LOG_HEADER_SIGNATURE, sizeof id->signature)) return {};
  const u32 room = (h->EventSize - sizeof *id) / sizeof id->digestSizes[0];
  if (id->numberOfAlgorithms > room) return {};
  return {id->digestSizes, id->numberOfAlgorithms};
}

const tcg_log_header_algorithm_size* find_algorithm(digest_sizes sizes, u16 algorithm) {
  for (u32 i = 0; i < sizes.count; ++i)
    if (sizes.entries[i].algorithmId == algorithm) return &sizes.entries[i];
  return nullptr;
}

template <typename T>
bool read_below_4g(u32 at, T* value) {
  u32 end;
  if (!ends_by(at, sizeof *value, NO_LIMIT, &end)) return false;
  memcpy(value, pointer_to(at), sizeof *value);
  return true;
}

// Size of the crypto-agile event at `event`, from the digest sizes of the
// header event that heads the log; 0 when it cannot be sized.
u32 crypto_agile_event_size(u32 event, const u8* header, u32 header_limit) {
  tcg_pcr_event2_header e;
  if (!read_below_4g(event, &e)) return 0;
  const digest_sizes sizes = log_header_digest_sizes(header, header_limit);
  if (sizes.count == 0 || sizes.count != e.DigestCount) return 0;
  u32 at = event + sizeof e;
  for (u32 i = 0; i < e.DigestCount; ++i) {
    u16 algorithm;
    if (!read_below_4g(at, &algorithm)) return 0;
    const tcg_log_header_algorithm_size* entry = find_algorithm(sizes, algorithm);
    if (!entry || !ends_by(at, sizeof algorithm + entry->digestSize, NO_LIMIT, &at)) return 0;
  }
  u32 event_size, end;
  if (!read_below_4g(at, &event_size)) return 0;
  if (e.EventType == 0 && event_size == 0) return 0;
  if (!ends_by(at + sizeof event_size, event_size, NO_LIMIT, &end)) return 0;
  return end - event;
}

struct firmware_log {
  efi_tcg2_event_log_format format;
  u32 first;
  u32 last;
  // Where the header must end: at the last entry when one follows it.
  u32 header_limit() const { return last > first ? last : NO_LIMIT; }
};

// Bytes from the first event to the end of the last one. An unsized last
// event ends the log where it begins; a last entry before the first, or a
// table too large for 32 bits, gives an empty log.
u32 log_size_of(const firmware_log& log) {
  if (log.last == 0 || log.last < log.first) return 0;
  u32 size = 0, end;
  if (log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
    const auto* e = reinterpret_cast<const tcg_pcr_event*>(pointer_to(log.last));
    if (ends_by(log.last, sizeof *e, NO_LIMIT, &end) && ends_by(end, e->EventSize, NO_LIMIT, &end))
      size = end - log.last;
  } else {
    size = crypto_agile_event_size(log.last, pointer_to(log.first), log.header_limit());
  }
  const u32 total = log.last - log.first + size;
  return ends_by(total, TABLE_OVERHEAD, NO_LIMIT, &end) ? total : 0;
}

// Bytes taken by the final events table's events, each sized against the
// log's header; the walk ends at the first event that cannot be sized.
u32 final_events_size_of(const firmware_log& log) {
  const auto* table = static_cast<const efi_tcg2_final_events_table*>(
      efi_find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (!table) return 0;
  const s32 count = static_cast<s32>(static_cast<u32>(table->NumberOfEvents));
  u32 offset = 0;
  for (s32 i = 0; i < count; ++i) {
    const u32 size = crypto_agile_event_size(address_of(table->Event) + offset,
                                             pointer_to(log.first), log.header_limit());
    if (size == 0) break;
    offset += size;
  }
  return offset;
}

efi_tcg2_protocol* locate_tcg2() {
  void* interface = nullptr;
  if (stub_boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface) !=
      EFI_SUCCESS)
    return nullptr;
  return static_cast<efi_tcg2_protocol*>(interface);
}

// The crypto-agile log when the firmware has one, else the TCG 1.2 log;
// false when neither is there, or the log lies beyond the stub's reach.
bool get_event_log(efi_tcg2_protocol* tcg2, firmware_log* log) {
  static constexpr efi_tcg2_event_log_format preference[] = {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                            EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2};
  for (efi_tcg2_event_log_format format : preference) {
    efi_physical_address first = 0, last = 0;
    efi_bool truncated = 0;
    if (tcg2->GetEventLog(tcg2, format, &first, &last, &truncated) != EFI_SUCCESS || first == 0)
      continue;
    *log = {format, static_cast<u32>(first), static_cast<u32>(last)};
    return (first >> 32) == 0 && (last >> 32) == 0;
  }
  return false;
}
}  // namespace

void efi_publish_tpm_event_log() {
  efi_tcg2_protocol* tcg2 = locate_tcg2();
  if (!tcg2) return;
  firmware_log log;
  if (!get_event_log(tcg2, &log)) return;
  const u32 log_size = log_size_of(log);

  void* buffer;
  if (stub_boot_services()->AllocatePool(EfiACPIReclaimMemory, log_size + TABLE_OVERHEAD,
                                         &buffer) != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  auto* table = static_cast<tavro_measured_log_table*>(buffer);
  memset(table, 0, log_size + TABLE_OVERHEAD);
  table->log_size = log_size;
  if (log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) table->final_events_size = final_events_size_of(log);
  table->log_format = static_cast<u8>(log.format);
  memcpy(table->log, pointer_to(log.first), log_size);
  if (stub_boot_services()->InstallConfigurationTable(&TAVRO_EFI_MEASURED_LOG_GUID, table) !=
      EFI_SUCCESS)
    stub_boot_services()->FreePool(table);
}
