/*
 * Waits on the console key event and a one-shot relative timer together. Whichever signals first
 * decides between reading the key and returning EFI_TIMEOUT. Once the timer event is created, it
 * is closed on every path.
 */
#include "uefi/efi_key_wait.h"

#include "uefi/stub_globals.h"

namespace {
constexpr u64 TIMER_UNITS_PER_MICROSECOND = 10;  // the timer counts 100 ns
constexpr efi_uintn KEY_EVENT_INDEX = 0;
}  // namespace

efi_status efi_read_key_timeout(u32 microseconds, efi_input_key* key) {
  efi_simple_text_input_protocol* con_in = stub_system_table->ConIn;
  if (!con_in) return EFI_UNSUPPORTED;
  efi_boot_services* bs = stub_boot_services();
  efi_event timer;
  efi_status status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  // The product is computed in u64 because the constant is u64: 10000000 µs becomes 100000000
  // timer units without overflowing a u32.
  status = bs->SetTimer(timer, TimerRelative, microseconds * TIMER_UNITS_PER_MICROSECOND);
  if (status == EFI_SUCCESS) {
    // The key event sits at KEY_EVENT_INDEX, so that index reports a key and any other index
    // reports the timer.
    efi_event events[] = {con_in->WaitForKey, timer};
    efi_uintn index = KEY_EVENT_INDEX;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS)
      status = index != KEY_EVENT_INDEX ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
  }
  bs->CloseEvent(timer);
  return status;
}
