#pragma once
// Measures a block of memory into a PCR through EFI_TCG2_PROTOCOL and logs
// it as a tagged event (EV_EVENT_TAG) described by the tagged event table.
#include "uefi/types/base.h"

struct PACKED tagged_event_row {
  u32 pcr_index;
  u32 tagged_event_id;
  u32 description_length;  // NUL included
  char description[52];
};
static_assert(sizeof(tagged_event_row) == 64);

enum : u32 {
  TAGGED_EVENT_INITRD = 0,
  TAGGED_EVENT_LOAD_OPTIONS = 1,
  TAGGED_EVENT_COUNT = 2,
};
extern const tagged_event_row tagged_event_table[TAGGED_EVENT_COUNT];

// EFI_SUCCESS; EFI_UNSUPPORTED without EFI_TCG2_PROTOCOL (silently);
// otherwise the failing pool or HashLogExtendEvent status, with a warning.
efi_status efi_tcg_measure_blob(const void* data, u32 size, u32 event_index);
