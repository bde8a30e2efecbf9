#pragma once
// The firmware keyboard (ConIn) and a model of time for waits on it:
// CreateEvent / SetTimer / WaitForEvent / CloseEvent over a virtual clock in
// 100 ns units, and Stall, which moves the clock on. Keys arrive at chosen
// instants; WaitForEvent returns whichever of its events comes first
// (the key event wins a tie) and moves the clock to that instant, so a
// 10-second wait costs the test nothing.
//
// Constructing a fake_conin points the system table's ConIn at it; without
// one ConIn stays NULL.
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/text_input.h"

namespace fake_uefi {

struct timed_key {
  u64 at;  // 100 ns units from the start
  efi_input_key key;
};

struct fake_event {
  u32 type;
  efi_tpl notify_tpl;
  bool armed = false;
  u64 deadline = 0;
};

class fake_conin {
 public:
  explicit fake_conin(fake_firmware& fw);
  ~fake_conin();
  fake_conin(const fake_conin&) = delete;
  fake_conin& operator=(const fake_conin&) = delete;
  static fake_conin& current();

  efi_simple_text_input_protocol protocol{};  // first member: self points here
  std::vector<timed_key> keys;                 // in order of arrival
  std::vector<efi_input_key> keys_read;
  u64 now = 0;
  std::vector<u32> stalls;  // microseconds of each Stall call
  std::vector<u64> timer_settings;  // trigger times of each SetTimer call
  // Events created and not closed yet (the key event excepted).
  std::vector<fake_event*> open_events;

  fake_firmware& fw;

  bool key_waiting() const;  // a key has arrived by now
  fake_event key_event{EVT_NOTIFY_WAIT, TPL_NOTIFY};
};

}  // namespace fake_uefi
