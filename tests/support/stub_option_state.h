#pragma once
// Puts the option flags, the log level and the video request back to their
// values at the stub's start; tests that change them use it.
#include "uefi/efi_log.h"
#include "uefi/option_flags.h"
#include "uefi/video_request.h"

namespace test_stub {
inline void reset_option_state() {
  nokaslr_flag = 1;
  stub_loglevel = STUB_LOGLEVEL_DEFAULT;
  noinitrd_flag = 0;
  mem_encrypt_request = 0;
  nochunk_flag = 0;
  novamap_flag = 0;
  nosoftreserve_flag = 0;
  disable_early_pci_dma_flag = 0;
  video_request = {};
}
}  // namespace test_stub
