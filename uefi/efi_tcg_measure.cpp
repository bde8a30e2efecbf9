/*
 * Measures a memory block into a PCR through TCG2 HashLogExtendEvent, logged as a tagged event
 * from tagged_event_table: the protocol is located on each call, a pool record of header plus
 * description is built and passed with the data's address and size, then freed.
 */
#include "uefi/efi_tcg_measure.h"

#include <stdint.h>

#include "extract/memory.h"
#include "uefi/efi_log.h"
#include "uefi/types/tcg2.h"
#include "uefi/stub_globals.h"

namespace {
constexpr u32 MEASURED_PCR = 9;
constexpr u32 EVENT_RECORD_HEADER = sizeof(efi_tcg2_event) + sizeof(tcg_pc_client_tagged_event);
static_assert(EVENT_RECORD_HEADER == 26);

efi_tcg2_protocol* locate_tcg2() {
  void* interface = nullptr;
  stub_boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface);
  return static_cast<efi_tcg2_protocol*>(interface);
}

void fill_event_record(u8* record, const tagged_event_row& row) {
  efi_tcg2_event event;
  // Size covers the whole record: for "Tavro initrd", 13 bytes with its NUL, 26 + 13 = 39.
  event.Size = EVENT_RECORD_HEADER + row.description_length;
  event.Header.HeaderSize = sizeof(efi_tcg2_event_header);
  event.Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
  event.Header.PCRIndex = row.pcr_index;
  event.Header.EventType = EV_EVENT_TAG;
  tcg_pc_client_tagged_event tagged;
  tagged.taggedEventID = row.tagged_event_id;
  tagged.taggedEventDataSize = row.description_length;
  // Laid out as the event, the tagged event right after it, then the description at offset 26.
  memcpy(record, &event, sizeof event);
  memcpy(record + sizeof event, &tagged, sizeof tagged);
  memcpy(record + EVENT_RECORD_HEADER, row.description, row.description_length);
}

efi_status report(efi_status status, u32 event_index) {
  if (status != EFI_SUCCESS)
    efi_log(STUB_LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
            event_index, status);
  return status;
}
}  // namespace

// Indexed by the TAGGED_EVENT_* values; sizeof of each literal counts its NUL, as
// description_length requires.
const tagged_event_row tagged_event_table[TAGGED_EVENT_COUNT] = {
    {MEASURED_PCR, 0x8F3B22EC, sizeof "Tavro initrd", "Tavro initrd"},
    {MEASURED_PCR, 0x8F3B22ED, sizeof "LOADED_IMAGE::LoadOptions", "LOADED_IMAGE::LoadOptions"},
};

efi_status efi_tcg_measure_blob(const void* data, u32 size, u32 event_index) {
  efi_tcg2_protocol* tcg2 = locate_tcg2();
  if (!tcg2) return EFI_UNSUPPORTED;
  const tagged_event_row& row = tagged_event_table[event_index];
  void* record;
  efi_status status = stub_boot_services()->AllocatePool(
      EfiLoaderData, EVENT_RECORD_HEADER + row.description_length, &record);
  if (status != EFI_SUCCESS) return report(status, event_index);
  fill_event_record(static_cast<u8*>(record), row);
  status = tcg2->HashLogExtendEvent(tcg2, 0, reinterpret_cast<uintptr_t>(data), size,
                                    static_cast<efi_tcg2_event*>(record));
  // Freed whatever HashLogExtendEvent returned; report warns only on failure and passes the status
  // through.
  stub_boot_services()->FreePool(record);
  return report(status, event_index);
}
