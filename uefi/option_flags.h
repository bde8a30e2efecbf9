#pragma once
// The stub's option flags, set from the command line by efi_scan_options and
// read by the later steps. stub_loglevel is declared in uefi/efi_log.h.
#include "image/types.h"

extern u8 nokaslr_flag;               // initialised data: 1
extern u8 noinitrd_flag;              // no initial RAM disk is loaded
extern s32 mem_encrypt_request;       // 1 "on", -1 "off", 0 not asked
extern u8 nochunk_flag;               // whole-file reads
extern u8 novamap_flag;
extern u8 nosoftreserve_flag;
extern u8 disable_early_pci_dma_flag; // quiesce PCI bridges before leaving boot services
