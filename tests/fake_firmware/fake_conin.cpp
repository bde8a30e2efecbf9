/*
 * Replaces the firmware keyboard protocol and the event, timer and Stall boot services with
 * versions that run on the virtual clock held in fake_conin::now. Each service first passes
 * through fw.enter, so it is counted and can be failed by injection, and then checks its
 * arguments. CreateEvent heap-allocates fake_event objects tracked in open_events, and SetTimer
 * arms one with a deadline relative to now. WaitForEvent finds the earliest signal time among the
 * key event and the armed timers and jumps the clock there, after which ReadKeyStroke takes the
 * front key once its arrival time has been reached. The services reach their instance through one
 * static pointer that the constructor sets, so only the most recently constructed fake_conin is
 * served.
 */
#include "tests/fake_firmware/fake_conin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
// Set by the constructor; the destructor clears it only if it still points at the instance being
// destroyed.
fake_conin* current_conin = nullptr;

// Rejects events that were never created or are already closed; key_event is not in this list, so
// callers that accept it test for it separately.
bool is_open(const fake_conin& in, efi_event event) {
  return std::find(in.open_events.begin(), in.open_events.end(), event) != in.open_events.end();
}

efi_status create_event(u32 type, efi_tpl tpl, efi_event_notify notify, void* context,
                        efi_event* event) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("CreateEvent")) return *failure;
  // Wait and signal events need a notify function: EVT_TIMER with a null notify passes,
  // EVT_NOTIFY_WAIT with a null notify fails.
  if (!event || (notify == nullptr && (type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL))))
    return EFI_INVALID_PARAMETER;
  // Owned through open_events until CloseEvent or the destructor deletes it.
  auto* created = new fake_event{type, tpl};
  in.open_events.push_back(created);
  *event = created;
  return EFI_SUCCESS;
}

efi_status set_timer(efi_event event, efi_timer_delay kind, u64 trigger) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("SetTimer")) return *failure;
  if (!is_open(in, event)) return EFI_INVALID_PARAMETER;
  auto* timer = static_cast<fake_event*>(event);
  // Only relative timers on events created with EVT_TIMER are modelled; any other delay kind is
  // refused and leaves the event as it was.
  if (!(timer->type & EVT_TIMER) || kind != TimerRelative) return EFI_INVALID_PARAMETER;
  in.timer_settings.push_back(trigger);
  timer->armed = true;
  // Same 100 ns units as now, so now 500 with trigger 10000000 gives deadline 10000500, one second
  // later; arming again overwrites the deadline.
  timer->deadline = in.now + trigger;
  return EFI_SUCCESS;
}

// When event would be signalled; false if never.
bool signal_time(const fake_conin& in, efi_event event, u64* at) {
  // The key event signals at the front key's arrival time, or at now if that key has already
  // arrived.
  if (event == &in.key_event) {
    if (in.keys.empty()) return false;
    *at = std::max(in.now, in.keys.front().at);
    return true;
  }
  auto* timer = static_cast<fake_event*>(event);
  if (!timer->armed) return false;
  *at = std::max(in.now, timer->deadline);
  return true;
}

// Never blocks: it picks the event with the earliest signal time, and on a tie the lowest index
// wins because of the strict comparison; events {timer at 300, key at 200} with now 100 give index
// 1 and now 200.
efi_status wait_for_event(efi_uintn count, efi_event* events, efi_uintn* index) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("WaitForEvent")) return *failure;
  if (count == 0 || !events || !index) return EFI_INVALID_PARAMETER;
  bool found = false;
  u64 first = 0;
  for (efi_uintn i = 0; i < count; ++i) {
    // Each entry must be the key event or an open event; any other pointer fails the whole call
    // before the clock moves.
    if (events[i] != &in.key_event && !is_open(in, events[i])) return EFI_INVALID_PARAMETER;
    u64 at;
    if (signal_time(in, events[i], &at) && (!found || at < first)) {
      found = true;
      first = at;
      *index = i;
    }
  }
  // A real firmware would hang here forever, so the test is failed and an error status is returned
  // instead.
  if (!found) {
    ADD_FAILURE() << "WaitForEvent on events that are never signalled";
    return EFI_UNSUPPORTED;
  }
  // The timer stays armed, so waiting on the same timer again returns at once without moving the
  // clock.
  in.now = first;
  return EFI_SUCCESS;
}

efi_status close_event(efi_event event) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("CloseEvent")) return *failure;
  if (!is_open(in, event)) return EFI_INVALID_PARAMETER;
  // Erased before the delete so that open_events never holds a dangling pointer.
  std::erase(in.open_events, static_cast<fake_event*>(event));
  delete static_cast<fake_event*>(event);
  return EFI_SUCCESS;
}

efi_status stall(efi_uintn microseconds) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("Stall")) return *failure;
  in.stalls.push_back(microseconds);
  // Stall is in microseconds and the clock counts 100 ns units, so each microsecond is 10 ticks:
  // Stall(250) advances now by 2500.
  in.now += u64(microseconds) * 10;
  return EFI_SUCCESS;
}

efi_status read_key_stroke(efi_simple_text_input_protocol* self, efi_input_key* key) {
  fake_conin& in = fake_conin::current();
  if (auto failure = in.fw.enter("ReadKeyStroke")) return *failure;
  if (&in.protocol != self) return EFI_INVALID_PARAMETER;
  // A queued key whose arrival time is still ahead reads as not ready; only WaitForEvent or Stall
  // moves the clock toward it.
  if (!in.key_waiting()) return EFI_NOT_READY;
  *key = in.keys.front().key;
  in.keys_read.push_back(*key);
  // Keys leave the queue in arrival order, and keys_read keeps each one delivered.
  in.keys.erase(in.keys.begin());
  return EFI_SUCCESS;
}
}  // namespace

// Reset stays an unexpected slot; the other slots set here overwrite the defaults that
// fake_firmware installed.
fake_conin::fake_conin(fake_firmware& f) : fw(f) {
  current_conin = this;
  // The name is a static array because set_unexpected takes it as a template argument.
  static constexpr char reset[] = "ConInReset";
  set_unexpected<reset>(protocol.Reset);
  protocol.ReadKeyStroke = read_key_stroke;
  protocol.WaitForKey = &key_event;
  fw.system_table.ConIn = &protocol;
  efi_boot_services& bs = fw.boot_services;
  bs.CreateEvent = create_event;
  bs.SetTimer = set_timer;
  bs.WaitForEvent = wait_for_event;
  bs.CloseEvent = close_event;
  bs.Stall = stall;
}

// Deletes the events the code under test left open, and clears ConIn so that the system table does
// not point at this protocol after it is destroyed.
fake_conin::~fake_conin() {
  for (fake_event* e : open_events) delete e;
  fw.system_table.ConIn = nullptr;
  if (current_conin == this) current_conin = nullptr;
}

// Aborts instead of returning, since a service that reached here has no instance to act on.
fake_conin& fake_conin::current() {
  if (!current_conin) {
    std::fprintf(stderr, "no fake_conin is installed\n");
    std::abort();
  }
  return *current_conin;
}

// True only if the front key's arrival time is at or before now.
bool fake_conin::key_waiting() const { return !keys.empty() && keys.front().at <= now; }

}  // namespace fake_uefi
