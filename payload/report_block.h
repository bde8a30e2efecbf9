#pragma once
// Report sections about what the boot parameter block holds and names.
#include <stdint.h>

#include "image/boot_params.h"

void report_registers();
void report_block(uint32_t block_address);
void report_cmdline(const boot_params& bp);
void report_e820(const boot_params& bp);
void report_setup_data(const boot_params& bp);
void report_initrd(const boot_params& bp);
