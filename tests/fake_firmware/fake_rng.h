#pragma once
// An RNG protocol with a fixed pseudo-random stream. Each algorithm's
// answer is chosen per test (EFI_UNSUPPORTED for RAW: a firmware that only
// knows its default); fail_call("GetRNG", ...) fails a call outright. The
// bytes handed out are watched by the fake FreePool. Install it with
// fw.install_protocol(EFI_RNG_PROTOCOL_GUID, &rng.protocol).
#include <optional>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/rng.h"

namespace fake_uefi {

struct rng_call {
  std::optional<efi_guid> algorithm;  // nullopt: the default (NULL)
  u32 length;
};

struct fake_rng {
  efi_rng_protocol protocol{};  // first member: self points here
  std::vector<rng_call> calls;
  efi_status raw_status = EFI_SUCCESS;
  efi_status default_status = EFI_SUCCESS;
  std::vector<u8> handed_out;  // every byte given, in order
  u32 state = 0x9e3779b9;
  fake_rng();
};

}  // namespace fake_uefi
