/*
 * Serves GetRNG from a fake_rng. Each call is first checked against the firmware's failure plan,
 * then logged with its algorithm and length, then answered with the status set for that algorithm.
 * On success the buffer is filled from a xorshift stream, and those bytes are kept in handed_out
 * and passed to watch_seed.
 */
#include "tests/fake_firmware/fake_rng.h"

#include "tests/fake_firmware/unexpected_slot.h"

namespace fake_uefi {
namespace {
// One xorshift32 step with shifts 13, 17 and 5, returning the state's top byte; a zero state would
// stay zero forever.
u8 next_byte(u32& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<u8>(state >> 24);
}

efi_status get_rng(efi_rng_protocol* self, const efi_rng_algorithm* algorithm, efi_uintn length,
                   u8* value) {
  fake_firmware& fw = fake_firmware::current();
  if (auto failure = fw.enter("GetRNG")) return *failure;
  auto* rng = reinterpret_cast<fake_rng*>(self);
  rng->calls.push_back({algorithm ? std::optional<efi_guid>(*algorithm) : std::nullopt, length});
  // A NULL algorithm selects default_status and RAW selects raw_status; any other GUID is
  // EFI_UNSUPPORTED, and a failing status writes no bytes.
  const efi_status status = !algorithm ? rng->default_status
                            : *algorithm == EFI_RNG_ALGORITHM_RAW ? rng->raw_status
                                                                  : EFI_UNSUPPORTED;
  if (status != EFI_SUCCESS) return status;
  for (u32 i = 0; i < length; ++i) value[i] = next_byte(rng->state);
  rng->handed_out.insert(rng->handed_out.end(), value, value + length);
  fw.watch_seed(value, length);
  return EFI_SUCCESS;
}
}  // namespace

fake_rng::fake_rng() {
  static constexpr char get_info[] = "GetInfo";
  set_unexpected<get_info>(protocol.GetInfo);
  protocol.GetRNG = get_rng;
}

}  // namespace fake_uefi
