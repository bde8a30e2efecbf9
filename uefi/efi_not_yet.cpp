/*
 * Accepts efi_fetch_initrd's arguments, ignores them, loads nothing and reports EFI_SUCCESS.
 */
#include "uefi/efi_not_yet.h"

efi_status efi_fetch_initrd_not_yet(efi_loaded_image_protocol*, u32, u32, efi_initrd_record**) {
  return EFI_SUCCESS;
}
