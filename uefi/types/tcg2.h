/*
 * Declares the TPM 2.0 measurement protocol and the records passed to it: GetEventLog reports
 * where the firmware's event log lies, and HashLogExtendEvent hashes a buffer into a PCR and logs
 * a caller-built efi_tcg2_event. The event records are packed so their sizes and offsets match the
 * bytes the firmware reads, while the capability block keeps natural alignment.
 */
#pragma once
// EFI_TCG2_PROTOCOL and the event record of HashLogExtendEvent, as TCG
// publishes them for EFI.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_TCG2_PROTOCOL_GUID{
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
inline constexpr efi_guid EFI_TCG2_FINAL_EVENTS_TABLE_GUID{
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

using efi_tcg2_event_log_format = u32;
// Log formats for GetEventLog: 1 asks for the log of tcg_pcr_event records and 2 for the
// crypto-agile one.
constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

constexpr u16 EFI_TCG2_EVENT_HEADER_VERSION = 1;
constexpr u32 EV_NO_ACTION = 3;
constexpr u32 EV_EVENT_TAG = 6;

// Naturally aligned, as published (36 bytes, not packed).
struct efi_tcg2_version {
  u8 Major;
  u8 Minor;
};
struct efi_tcg2_boot_service_capability {
  u8 Size;
  efi_tcg2_version StructureVersion;
  efi_tcg2_version ProtocolVersion;
  u32 HashAlgorithmBitmap;
  u32 SupportedEventLogs;
  efi_bool TPMPresentFlag;
  u16 MaxCommandSize;
  u16 MaxResponseSize;
  u32 ManufacturerID;
  u32 NumberOfPCRBanks;
  u32 ActivePcrBanks;
};
static_assert(sizeof(efi_tcg2_boot_service_capability) == 36);

// Because the struct is packed, PCRIndex sits at 6 and EventType at 10; natural alignment would
// move them to 8 and 12 and make the header 16 bytes.
struct PACKED efi_tcg2_event_header {
  u32 HeaderSize;
  u16 HeaderVersion;
  u32 PCRIndex;
  u32 EventType;
};
static_assert(sizeof(efi_tcg2_event_header) == 14);

// With 8 bytes of event data the whole record spans 18 + 8 = 26 bytes. Header starts at 4, so
// PCRIndex is at 4 + 6 = 10 and EventType at 14.
struct PACKED efi_tcg2_event {
  u32 Size;
  efi_tcg2_event_header Header;
  u8 Event[];
};
static_assert(sizeof(efi_tcg2_event) == 18);
static_assert(__builtin_offsetof(efi_tcg2_event, Header.PCRIndex) == 10);
static_assert(__builtin_offsetof(efi_tcg2_event, Header.EventType) == 14);

// TCG_PCClientTaggedEvent, the event data of an EV_EVENT_TAG event.
struct PACKED tcg_pc_client_tagged_event {
  u32 taggedEventID;
  u32 taggedEventDataSize;
  u8 taggedEventData[];
};
static_assert(sizeof(tcg_pc_client_tagged_event) == 8);

struct efi_tcg2_protocol {
  efi_status (*GetCapability)(efi_tcg2_protocol* self,
                              efi_tcg2_boot_service_capability* protocol_capability);
  efi_status (*GetEventLog)(efi_tcg2_protocol* self, efi_tcg2_event_log_format event_log_format,
                            efi_physical_address* event_log_location,
                            efi_physical_address* event_log_last_entry,
                            efi_bool* event_log_truncated);
  efi_status (*HashLogExtendEvent)(efi_tcg2_protocol* self, u64 flags,
                                   efi_physical_address data_to_hash, u64 data_to_hash_len,
                                   efi_tcg2_event* event);
  efi_status (*SubmitCommand)(efi_tcg2_protocol* self, u32 input_parameter_block_size,
                              u8* input_parameter_block, u32 output_parameter_block_size,
                              u8* output_parameter_block);
  efi_status (*GetActivePcrBanks)(efi_tcg2_protocol* self, u32* active_pcr_banks);
  efi_status (*SetActivePcrBanks)(efi_tcg2_protocol* self, u32 active_pcr_banks);
  efi_status (*GetResultOfSetActivePcrBanks)(efi_tcg2_protocol* self, u32* operation_present,
                                             u32* response);
};
// This table has no Revision field, so GetCapability is at 0 and HashLogExtendEvent, the third
// slot, is at 0x08; seven pointers end the table at 0x1c.
EFI_IA32_OFFSET(efi_tcg2_protocol, HashLogExtendEvent, 0x08);
EFI_IA32_SIZE(efi_tcg2_protocol, 0x1c);
