#pragma once
// A TCG2 protocol that records HashLogExtendEvent calls. Install it with
// fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol).
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/tcg2.h"

namespace fake_uefi {

struct hash_log_extend_call {
  u64 flags;
  u64 data_to_hash;
  u64 data_to_hash_len;
  std::vector<u8> data;   // the hashed bytes, copied at call time
  std::vector<u8> event;  // the event record (its Size bytes), copied at call time
};

struct fake_tcg2 {
  efi_tcg2_protocol protocol{};  // first member: self points here
  std::vector<hash_log_extend_call> hash_log_extend_calls;
  efi_status hash_log_extend_status = EFI_SUCCESS;
  fake_tcg2();
};

}  // namespace fake_uefi
