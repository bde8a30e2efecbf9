/*
 * Copies at most the first 2047 bytes of the command line into pool memory and splits the copy
 * into words, each a name with an optional value. Each known word sets the option flags, the log
 * level, the memory-encryption request or the video request, in order, so a later word overrides
 * an earlier one, and unknown words are ignored.
 */
#include "uefi/efi_options.h"

#include "extract/memory.h"
#include "extract/string_routines.h"
#include "uefi/efi_log.h"
#include "uefi/option_flags.h"
#include "uefi/option_text.h"
#include "uefi/stub_globals.h"
#include "uefi/video_request.h"

namespace {

constexpr char VIDEO_EFIFB_PREFIX[] = "efifb:";

void apply_efi_list(const char* list) {
  // nochunk_flag takes the result of each efi= list, so a later efi= list without nochunk clears
  // it again.
  nochunk_flag = opt_list_contains(list, "nochunk");
  if (opt_list_contains(list, "novamap")) novamap_flag = 1;
  nosoftreserve_flag = 0;
  if (opt_list_contains(list, "disable_early_pci_dma")) disable_early_pci_dma_flag = 1;
  if (opt_list_contains(list, "no_disable_early_pci_dma")) disable_early_pci_dma_flag = 0;
  if (opt_list_contains(list, "debug")) stub_loglevel = STUB_LOGLEVEL_DEBUG;
}

void apply_mem_encrypt(const char* list) {
  // "on" is tested first, so a list naming both gives 1, and a list naming neither leaves the
  // request as it was.
  if (opt_list_contains(list, "on"))
    mem_encrypt_request = 1;
  else if (opt_list_contains(list, "off"))
    mem_encrypt_request = -1;
}

// Applies one word; false when it ends the scan.
bool apply_word(const char* name, const char* value) {
  // A bare -- stops the scan, so no word after it is applied.
  if (!value && strcmp(name, "--") == 0) return false;
  if (strcmp(name, "nokaslr") == 0) {
    nokaslr_flag = 1;
  } else if (strcmp(name, "quiet") == 0) {
    stub_loglevel = STUB_LOGLEVEL_QUIET;
  } else if (strcmp(name, "noinitrd") == 0) {
    noinitrd_flag = 1;
  } else if (!value) {
    // the remaining options need a value
  } else if (strcmp(name, "mem_encrypt") == 0) {
    apply_mem_encrypt(value);
  } else if (strcmp(name, "efi") == 0) {
    apply_efi_list(value);
  } else if (strcmp(name, "video") == 0) {
    // Only an efifb: video spec is taken, and just its text after the prefix is parsed.
    if (strncmp(value, VIDEO_EFIFB_PREFIX, sizeof VIDEO_EFIFB_PREFIX - 1) == 0)
      efi_parse_video_spec(value + sizeof VIDEO_EFIFB_PREFIX - 1);
  }
  return true;
}

}  // namespace

efi_status efi_scan_options(const char* command_line) {
  if (!command_line) return EFI_SUCCESS;
  const u32 length = static_cast<u32>(strnlen(command_line, EFI_OPTIONS_SCAN_LIMIT));
  efi_boot_services* bs = stub_boot_services();
  void* pool;
  // One byte more than the copied length, for the terminator that the strnlen cap may have cut
  // off.
  efi_status status = bs->AllocatePool(EfiLoaderData, length + 1, &pool);
  if (status != EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(pool);
  memcpy(copy, command_line, length);
  copy[length] = 0;
  for (char* position = skip_blanks(copy); *position;) {
    char* name;
    char* value;
    position = opt_split_next(position, &name, &value);
    if (!apply_word(name, value)) break;
  }
  bs->FreePool(copy);
  return EFI_SUCCESS;
}
