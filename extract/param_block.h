#pragma once
#include "image/boot_params.h"

// The boot parameter block the core works on; set by extraction_main on the
// legacy road and by efi_stub_entry on the UEFI road before anything reads it.
extern "C" boot_params* param_block_ptr;
