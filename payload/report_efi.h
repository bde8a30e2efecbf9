#pragma once
// Report section of the UEFI configuration tables that efi_info leads to.
#include "image/boot_params.h"

void report_efi(const boot_params& bp);
