#pragma once
// The variable part of the fake firmware: a store keyed by (name, vendor
// GUID) with attributes, behind GetVariable and SetVariable as UEFI defines
// them (EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL with the size needed, deletion
// by a size of 0). Fail a service with fw.fail_call("GetVariable", ...).
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"

namespace fake_uefi {

struct variable {
  std::u16string name;
  efi_guid vendor;
  u32 attributes;
  std::vector<u8> data;
};

class fake_variables {
 public:
  explicit fake_variables(fake_firmware& fw);
  ~fake_variables();
  fake_variables(const fake_variables&) = delete;
  fake_variables& operator=(const fake_variables&) = delete;
  static fake_variables& current();

  void set(const std::u16string& name, const efi_guid& vendor, std::vector<u8> data,
           u32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                            EFI_VARIABLE_RUNTIME_ACCESS);
  variable* find(const std::u16string& name, const efi_guid& vendor);

  std::vector<variable> store;
  std::vector<std::u16string> reads;    // names passed to GetVariable, in order
  std::vector<std::u16string> deletes;  // names deleted through SetVariable
  fake_firmware& fw;
};

}  // namespace fake_uefi
