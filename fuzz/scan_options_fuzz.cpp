// efi_scan_options over arbitrary text: the command line stays unchanged,
// the pool copy is freed and every flag holds one of its possible values.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/efi_log.h"
#include "uefi/efi_options.h"
#include "uefi/option_flags.h"
#include "uefi/video_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  stub_loglevel = STUB_LOGLEVEL_DEFAULT;
  mem_encrypt_request = 0;
  video_request = {};
  char* line = static_cast<char*>(malloc(size + 1));
  memcpy(line, data, size);
  line[size] = 0;
  const std::string before(line, size);
  {
    fake_uefi::fake_firmware fw;
    if (efi_scan_options(line) != EFI_SUCCESS) abort();
    if (fw.live_pool_count() != 0 || !fw.unexpected_calls.empty()) abort();
  }
  if (before != std::string(line, size)) abort();
  if (stub_loglevel != STUB_LOGLEVEL_DEFAULT && stub_loglevel != STUB_LOGLEVEL_QUIET &&
      stub_loglevel != STUB_LOGLEVEL_DEBUG)
    abort();
  if (mem_encrypt_request < -1 || mem_encrypt_request > 1) abort();
  if (nochunk_flag > 1 || novamap_flag > 1 || disable_early_pci_dma_flag > 1) abort();
  if (video_request.kind > VIDEO_REQUEST_LIST) abort();
  free(line);
  return 0;
}
