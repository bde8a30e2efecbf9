#pragma once
// Copies the firmware's TPM event log into the measured log table and
// installs it as a configuration table, so that the payload kernel can read
// the log once boot services are gone.
#include "uefi/types/base.h"

// B7799CB0-ECA2-4943-9667-1FAE07B747FA
inline constexpr efi_guid TAVRO_EFI_MEASURED_LOG_GUID{
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// One pool block of EfiACPIReclaimMemory, 12 + log_size bytes, zero after
// the log. Read by the payload kernel: this layout is an interface.
struct PACKED tavro_measured_log_table {
  u32 log_size;           // bytes of log copied
  u32 final_events_size;  // bytes of the final events table's events at copy time
  u8 log_format;          // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2
  u8 log[];               // from the first event to the end of the last one
};
static_assert(__builtin_offsetof(tavro_measured_log_table, final_events_size) == 4);
static_assert(__builtin_offsetof(tavro_measured_log_table, log) == 9);
constexpr u32 TAVRO_MEASURED_LOG_TAIL = 3;  // zero bytes after the log

// Installs nothing when the firmware has no TCG2 protocol or no log;
// prints only when the table cannot be allocated.
void efi_publish_tpm_event_log();
