#pragma once
// A memory attribute protocol that records every call. Fail a service with
// fw.fail_call("SetMemoryAttributes", status) and the like. Install it with
// fw.install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attr.protocol).
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/types/memory_attribute.h"

namespace fake_uefi {

struct memory_attribute_call {
  std::string service;  // "Get", "Set" or "Clear"
  u64 base;
  u64 length;
  u64 attributes;  // for Get: what was reported
  friend bool operator==(const memory_attribute_call&, const memory_attribute_call&) = default;
};

struct fake_memory_attribute {
  efi_memory_attribute_protocol protocol{};  // first member: self points here
  std::vector<memory_attribute_call> calls;
  u64 reported_attributes = 0;  // what GetMemoryAttributes answers
  fake_memory_attribute();
};

}  // namespace fake_uefi
