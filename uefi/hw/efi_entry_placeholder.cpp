#include "image/types.h"

// PE entry until the UEFI boot flow exists: hands control straight back to
// the firmware with a load error, so a firmware start fails cleanly.
namespace {
constexpr u32 EFI_LOAD_ERROR_STATUS = 0x80000001;
}

extern "C" __attribute__((used)) u32 efi_firmware_entry(void*, void*) {
  return EFI_LOAD_ERROR_STATUS;
}
