#pragma once
// The firmware's TPM event log as GetEventLog hands it out: TCG 1.2 events,
// the header event that heads a crypto-agile log, crypto-agile events and
// the final events table. Little-endian and packed, as TCG lays them out for
// PC client firmware.
#include "uefi/types/base.h"

// TCG_PCR_EVENT: every event of a TCG 1.2 log, and the first event of a
// crypto-agile log.
struct PACKED tcg_pcr_event {
  u32 PCRIndex;
  u32 EventType;
  u8 Digest[20];
  u32 EventSize;
  u8 Event[];
};
static_assert(__builtin_offsetof(tcg_pcr_event, EventType) == 4);
static_assert(__builtin_offsetof(tcg_pcr_event, Digest) == 8);
static_assert(__builtin_offsetof(tcg_pcr_event, EventSize) == 28);
static_assert(sizeof(tcg_pcr_event) == 32);

// TCG_PCR_EVENT2 up to its digest list (TPML_DIGEST_VALUES.count). Then come
// count TPMT_HA {u16 hashAlg, digest}, then u32 EventSize and the event data.
struct PACKED tcg_pcr_event2_header {
  u32 PCRIndex;
  u32 EventType;
  u32 DigestCount;
};
static_assert(__builtin_offsetof(tcg_pcr_event2_header, DigestCount) == 8);
static_assert(sizeof(tcg_pcr_event2_header) == 12);

// One bank of the log header's list: an algorithm and its digest size.
struct PACKED tcg_log_header_algorithm_size {
  u16 algorithmId;
  u16 digestSize;
};
static_assert(sizeof(tcg_log_header_algorithm_size) == 4);

// The data of a crypto-agile log's header event up to its algorithm array;
// vendorInfoSize and vendorInfo follow the array.
struct PACKED tcg_log_header_event {
  u8 signature[16];
  u32 platformClass;
  u8 versionMinor;
  u8 versionMajor;
  u8 errata;
  u8 uintnSize;
  u32 numberOfAlgorithms;
  tcg_log_header_algorithm_size digestSizes[];
};
static_assert(__builtin_offsetof(tcg_log_header_event, platformClass) == 16);
static_assert(__builtin_offsetof(tcg_log_header_event, uintnSize) == 23);
static_assert(__builtin_offsetof(tcg_log_header_event, numberOfAlgorithms) == 24);
static_assert(__builtin_offsetof(tcg_log_header_event, digestSizes) == 28);

// The signature of a crypto-agile log's header event, NUL included.
inline constexpr char TCG_LOG_HEADER_SIGNATURE[16] = "Spec ID Event03";

// EFI_TCG2_FINAL_EVENTS_TABLE: crypto-agile events logged after the first
// GetEventLog call.
struct efi_tcg2_final_events_table {
  efi_u64 Version;
  efi_u64 NumberOfEvents;
  u8 Event[];
};
static_assert(__builtin_offsetof(efi_tcg2_final_events_table, NumberOfEvents) == 8);
static_assert(sizeof(efi_tcg2_final_events_table) == 16);

// TPM_ALG_ID values of the hash algorithms.
constexpr u16 TPM_ALG_SHA1 = 0x0004;
constexpr u16 TPM_ALG_SHA256 = 0x000b;
constexpr u16 TPM_ALG_SHA384 = 0x000c;
constexpr u16 TPM_ALG_SHA512 = 0x000d;
