/*
 * Reads the handles carrying a protocol into a pool buffer of the caller's size, and frees the
 * buffer if LocateHandle fails.
 */
#include "uefi/efi_handle_buffer.h"

#include "uefi/stub_globals.h"

efi_status efi_read_handles(const efi_guid* protocol, u32 size, efi_handle** handles, u32* count) {
  efi_boot_services* bs = stub_boot_services();
  efi_status status = bs->AllocatePool(EfiLoaderData, size, reinterpret_cast<void**>(handles));
  if (status != EFI_SUCCESS) return status;
  // LocateHandle takes the buffer size in and reports the bytes it needs or used.
  u32 filled = size;
  status = bs->LocateHandle(ByProtocol, protocol, nullptr, &filled, *handles);
  if (status != EFI_SUCCESS) {
    bs->FreePool(*handles);
    return status;
  }
  *count = (filled < size ? filled : size) / sizeof(efi_handle);
  return EFI_SUCCESS;
}
