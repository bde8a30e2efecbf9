/*
 * Uses the firmware's memory attribute protocol to make code read-only and executable: one path
 * works on the kernel text through the protocol found at entry, the other locates the protocol
 * itself and splits an image region into code and data. Each later attribute change runs only
 * after the one before it succeeded.
 */
#include "uefi/efi_text_protection.h"

#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"
#include "uefi/types/memory.h"

namespace {
constexpr u32 PAGE_MASK = EFI_PAGE_SIZE - 1;
}  // namespace

efi_status efi_protect_kernel_text(u32 address, u32 size) {
  const u32 start = address & ~PAGE_MASK;
  // Widened to whole pages: address 0x1000800 with size 0x2000 gives start 0x1000000 and end
  // 0x1003000, three pages.
  const u32 end = (address + size + PAGE_MASK) & ~PAGE_MASK;
  efi_memory_attribute_protocol* protocol = memory_attribute_protocol;
  // No protocol means nothing is changed and success is reported.
  if (!protocol) return EFI_SUCCESS;
  efi_status status = protocol->SetMemoryAttributes(protocol, start, end - start, EFI_MEMORY_RO);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_WARNING "WARNING: Failed to set EFI_MEMORY_RO attribute\n");
    return status;
  }
  status = protocol->ClearMemoryAttributes(protocol, start, end - start, EFI_MEMORY_XP);
  if (status != EFI_SUCCESS)
    efi_log(STUB_LOG_WARNING "WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
  return status;
}

void efi_tighten_image_attributes(u32 base, u32 image_size, u32 code_size) {
  void* interface = nullptr;
  if (stub_boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr, &interface) !=
          EFI_SUCCESS ||
      !interface)
    return;
  auto* protocol = static_cast<efi_memory_attribute_protocol*>(interface);
  u64 attributes = 0;
  efi_status status = protocol->GetMemoryAttributes(protocol, base, image_size, &attributes);
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
            status);
    return;
  }
  if (protocol->SetMemoryAttributes(protocol, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    efi_log(STUB_LOG_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }
  // An image already non-executable only needs XP cleared on its code; otherwise it is executable
  // and the data part gets XP set instead.
  if (attributes & EFI_MEMORY_XP) {
    if (protocol->ClearMemoryAttributes(protocol, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS)
      efi_log(STUB_LOG_WARNING "WARNING: Failed to remap code region executable\n");
    return;
  }
  if (protocol->SetMemoryAttributes(protocol, base + code_size, image_size - code_size, EFI_MEMORY_XP) !=
      EFI_SUCCESS)
    efi_log(STUB_LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
}
