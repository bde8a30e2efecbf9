/*
 * Finds PCI I/O handles in two LocateHandle calls: a sizing call with no buffer, then a call into
 * a pool block of the reported size. The other helpers look up a handle's PCI I/O protocol and
 * read or write one 16-bit configuration word through it.
 */
#include "uefi/efi_pci.h"

#include "uefi/efi_log.h"
#include "uefi/stub_globals.h"

namespace {
void report_locate_failure(efi_pci_locate_report report) {
  if (report == efi_pci_locate_report::failures)
    efi_log(STUB_LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
}

efi_status locate(efi_uintn* size, efi_handle* buffer) {
  return stub_boot_services()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, size,
                                            buffer);
}
}  // namespace

efi_status efi_locate_pci_handles(efi_pci_handles* found, efi_pci_locate_report report) {
  efi_boot_services* bs = stub_boot_services();
  efi_uintn size = 0;
  efi_status status = locate(&size, nullptr);
  // With no buffer, only EFI_BUFFER_TOO_SMALL means handles exist, so success or not-found both
  // mean there are none.
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return EFI_NOT_FOUND;
  if (status != EFI_BUFFER_TOO_SMALL) {
    report_locate_failure(report);
    return status;
  }

  // Kept apart from size, which the second call overwrites, so the count can be clamped to what
  // was really allocated.
  const efi_uintn allocated = size;
  efi_handle* handles = nullptr;
  status = bs->AllocatePool(EfiLoaderData, allocated, reinterpret_cast<void**>(&handles));
  if (status != EFI_SUCCESS) {
    efi_log(STUB_LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return status;
  }
  status = locate(&size, handles);
  if (status != EFI_SUCCESS) {
    report_locate_failure(report);
    bs->FreePool(handles);
    return status;
  }
  // A firmware that claims more than the buffer it was given holds gets
  // only the handles that fit.
  found->handles = handles;
  found->count = (size < allocated ? size : allocated) / sizeof(efi_handle);
  return EFI_SUCCESS;
}

efi_pci_io_protocol* efi_pci_io_of(efi_handle handle) {
  void* pci = nullptr;
  if (stub_boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != EFI_SUCCESS)
    return nullptr;
  return static_cast<efi_pci_io_protocol*>(pci);
}

efi_status efi_pci_read_word(efi_pci_io_protocol* pci, u32 offset, u16* word) {
  // Count 1 at 16-bit width moves exactly one word at the offset.
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word);
}

efi_status efi_pci_write_word(efi_pci_io_protocol* pci, u32 offset, u16 word) {
  return pci->Pci.Write(pci, EfiPciIoWidthUint16, offset, 1, &word);
}
