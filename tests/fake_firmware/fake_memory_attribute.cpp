/*
 * Fake memory attribute protocol. Each service first passes fw.enter under its service name and
 * then appends a record to calls. Get answers with reported_attributes, and every service that
 * gets past enter returns success without looking at the range.
 */
#include "tests/fake_firmware/fake_memory_attribute.h"

namespace fake_uefi {
namespace {
fake_memory_attribute& self_of(efi_memory_attribute_protocol* self) {
  return *reinterpret_cast<fake_memory_attribute*>(self);
}

efi_status get_attributes(efi_memory_attribute_protocol* self, u64 base, u64 length, u64* attributes) {
  // Injected failures return before recording, so calls lists only services that got past enter.
  if (auto failure = fake_firmware::current().enter("GetMemoryAttributes")) return *failure;
  fake_memory_attribute& fake = self_of(self);
  *attributes = fake.reported_attributes;
  // For Get, the record holds the reported value rather than an input.
  fake.calls.push_back({"Get", base, length, *attributes});
  return EFI_SUCCESS;
}

efi_status set_attributes(efi_memory_attribute_protocol* self, u64 base, u64 length, u64 attributes) {
  if (auto failure = fake_firmware::current().enter("SetMemoryAttributes")) return *failure;
  self_of(self).calls.push_back({"Set", base, length, attributes});
  return EFI_SUCCESS;
}

efi_status clear_attributes(efi_memory_attribute_protocol* self, u64 base, u64 length, u64 attributes) {
  if (auto failure = fake_firmware::current().enter("ClearMemoryAttributes")) return *failure;
  self_of(self).calls.push_back({"Clear", base, length, attributes});
  return EFI_SUCCESS;
}
}  // namespace

fake_memory_attribute::fake_memory_attribute() {
  protocol.GetMemoryAttributes = get_attributes;
  protocol.SetMemoryAttributes = set_attributes;
  protocol.ClearMemoryAttributes = clear_attributes;
}

}  // namespace fake_uefi
