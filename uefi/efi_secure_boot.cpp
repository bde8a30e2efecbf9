#include "uefi/efi_secure_boot.h"

#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"

namespace {
// Every variable read here holds one byte; a longer one is a read failure.
efi_status read_byte(const efi_char16* name, const efi_guid& vendor, u32* attributes, u8* value) {
  efi_uintn size = sizeof *value;
  return stub_runtime_services()->GetVariable(name, &vendor, attributes, &size, value);
}
}  // namespace

int efi_secure_boot_state() {
  u8 secure_boot = 0;
  const efi_status status = read_byte(u"SecureBoot", EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return EFI_SECURE_BOOT_OFF;
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return EFI_SECURE_BOOT_UNKNOWN;
  }
  u8 setup_mode = 0;
  read_byte(u"SetupMode", EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return EFI_SECURE_BOOT_OFF;

  // A first-stage loader's run-time copy of its own validation switch:
  // honoured only while volatile, since a stored one could have been
  // planted before this boot.
  u8 mok_off = 0;
  u32 attributes = 0;
  if (read_byte(u"MokSBStateRT", MOK_VARIABLE_VENDOR_GUID, &attributes, &mok_off) == EFI_SUCCESS &&
      !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_off == 1)
    return EFI_SECURE_BOOT_OFF;
  efi_log(STUB_LOG_INFO "UEFI Secure Boot is enabled.\n");
  return EFI_SECURE_BOOT_ON;
}
