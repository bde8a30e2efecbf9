#include "uefi/efi_initrd.h"

#include <stdint.h>

#include "uefi/efi_log.h"
#include "uefi/efi_memory_map.h"
#include "uefi/efi_option_files.h"
#include "uefi/efi_tcg_measure.h"
#include "uefi/option_flags.h"
#include "uefi/stub_globals.h"
#include "uefi/types/load_file2.h"

namespace {
constexpr efi_char16 INITRD_OPTION[] = u"initrd=";
constexpr u32 INITRD_OPTION_SIZE = sizeof INITRD_OPTION - sizeof(efi_char16);
// Beyond this the page count of a 32-bit size wraps.
constexpr u32 LARGEST_PAGED_SIZE = 0u - EFI_PAGE_SIZE;

struct initrd_pages {
  u32 base = 0;
  u32 length = 0;     // bytes of initrd
  u32 allocated = 0;  // bytes the pages were allocated for
};

// The probed bytes, loaded into pages below the limit.
efi_status load_into_pages(efi_load_file2_protocol* load_file2, efi_device_path_protocol* rest,
                           u32 probed, u32 hard_limit, initrd_pages* initrd) {
  u32 base = 0;
  efi_status status = efi_pages_below(probed, &base, hard_limit);
  if (status != EFI_SUCCESS) return status;
  efi_uintn loaded = probed;
  status = load_file2->LoadFile(load_file2, rest, false, &loaded,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  // More than the probe promised would lie past the pages.
  if (status != EFI_SUCCESS || loaded > probed) {
    efi_release_pages(probed, base);
    return EFI_LOAD_ERROR;
  }
  *initrd = {base, loaded, probed};
  return EFI_SUCCESS;
}

// EFI_NOT_FOUND when there is no LoadFile2 initrd to take.
efi_status load_by_load_file2(u32 hard_limit, initrd_pages* initrd) {
  efi_boot_services* bs = stub_boot_services();
  // The firmware only advances the pointer; the path itself is not written.
  auto* rest = const_cast<efi_device_path_protocol*>(&initrd_media_device_path.vendor.Header);
  efi_handle handle = nullptr;
  efi_status status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &rest, &handle);
  if (status != EFI_SUCCESS) return status;
  void* interface = nullptr;
  status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (status != EFI_SUCCESS) return status;
  // A success that hands out no interface offers nothing to load from.
  if (!interface) return EFI_NOT_FOUND;
  auto* load_file2 = static_cast<efi_load_file2_protocol*>(interface);

  efi_uintn probed = 0;
  status = load_file2->LoadFile(load_file2, rest, false, &probed, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL || probed > LARGEST_PAGED_SIZE) return EFI_LOAD_ERROR;
  // An empty initrd takes no pages and no load; it is recorded as a load
  // of 0 bytes is.
  *initrd = {};
  if (probed != 0) {
    status = load_into_pages(load_file2, rest, probed, hard_limit, initrd);
    if (status != EFI_SUCCESS) return status;
  }
  efi_log(STUB_LOG_INFO "Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n");
  if (initrd->length != 0 &&
      efi_tcg_measure_blob(reinterpret_cast<const void*>(static_cast<uintptr_t>(initrd->base)),
                           initrd->length, TAGGED_EVENT_INITRD) == EFI_SUCCESS)
    efi_log(STUB_LOG_INFO "Measured initrd data into PCR 9\n");
  return EFI_SUCCESS;
}

efi_status install_record(const initrd_pages& initrd, efi_initrd_record** out) {
  efi_boot_services* bs = stub_boot_services();
  void* block = nullptr;
  efi_status status = bs->AllocatePool(EfiLoaderData, sizeof(efi_initrd_record), &block);
  if (status != EFI_SUCCESS) {
    efi_release_pages(initrd.allocated, initrd.base);
    return status;
  }
  auto* record = static_cast<efi_initrd_record*>(block);
  record->start = initrd.base;
  record->length = initrd.length;
  status = bs->InstallConfigurationTable(&TAVRO_EFI_INITRD_MEDIA_GUID, record);
  if (status != EFI_SUCCESS) {
    bs->FreePool(record);
    efi_release_pages(initrd.allocated, initrd.base);
    return status;
  }
  if (out) *out = record;
  return EFI_SUCCESS;
}

efi_status fail(efi_status status) {
  efi_log(STUB_LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n", status);
  return status;
}
}  // namespace

efi_status efi_fetch_initrd(const efi_loaded_image_protocol* image, u32 soft_limit,
                            u32 hard_limit, efi_initrd_record** record) {
  if (noinitrd_flag) return EFI_SUCCESS;
  initrd_pages initrd;
  efi_status status = load_by_load_file2(hard_limit, &initrd);
  if (status == EFI_NOT_FOUND) {
    if (!image) return EFI_SUCCESS;
    status = efi_load_option_files(image, INITRD_OPTION, INITRD_OPTION_SIZE, soft_limit,
                                   hard_limit, &initrd.base, &initrd.length);
    // Nothing named, or no file system to read names from: no initrd.
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
    if (status != EFI_SUCCESS) return fail(status);
    initrd.allocated = initrd.length;
    efi_log(STUB_LOG_INFO "Loaded initrd from command line option\n");
  } else if (status != EFI_SUCCESS) {
    return fail(status);
  }
  status = install_record(initrd, record);
  return status == EFI_SUCCESS ? status : fail(status);
}
