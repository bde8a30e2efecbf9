/*
 * Stands in for the TCG2 protocol, where only HashLogExtendEvent does work: it copies the bytes at
 * its data address and the event record into hash_log_extend_calls, then answers
 * hash_log_extend_status. Every other service only records an unexpected call.
 */
#include "tests/fake_firmware/fake_tcg2.h"

#include <cstdint>

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
efi_status hash_log_extend_event(efi_tcg2_protocol* self, u64 flags, efi_physical_address data,
                                 u64 length, efi_tcg2_event* event) {
  if (auto failure = fake_firmware::current().enter("HashLogExtendEvent")) return *failure;
  auto* tcg2 = reinterpret_cast<fake_tcg2*>(self);
  // The physical address is used directly as a host pointer, and length bytes are copied so the
  // record does not follow later changes by the caller.
  const u8* bytes = reinterpret_cast<const u8*>(static_cast<uintptr_t>(data));
  const u8* record = reinterpret_cast<const u8*>(event);
  tcg2->hash_log_extend_calls.push_back(
      {flags, data, length, std::vector<u8>(bytes, bytes + length),
       std::vector<u8>(record, record + event->Size)});
  return tcg2->hash_log_extend_status;
}
}  // namespace

fake_tcg2::fake_tcg2() {
  // A template argument of pointer type must point to an object with static storage, hence the
  // static arrays.
  static constexpr char get_capability[] = "GetCapability";
  static constexpr char get_event_log[] = "GetEventLog";
  static constexpr char submit_command[] = "SubmitCommand";
  static constexpr char get_banks[] = "GetActivePcrBanks";
  static constexpr char set_banks[] = "SetActivePcrBanks";
  static constexpr char get_result[] = "GetResultOfSetActivePcrBanks";
  set_unexpected<get_capability>(protocol.GetCapability);
  set_unexpected<get_event_log>(protocol.GetEventLog);
  set_unexpected<submit_command>(protocol.SubmitCommand);
  set_unexpected<get_banks>(protocol.GetActivePcrBanks);
  set_unexpected<set_banks>(protocol.SetActivePcrBanks);
  set_unexpected<get_result>(protocol.GetResultOfSetActivePcrBanks);
  protocol.HashLogExtendEvent = hash_log_extend_event;
}

}  // namespace fake_uefi
