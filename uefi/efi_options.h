#pragma once
// Reads the stub's own options from the kernel command line into the option
// flags (uefi/option_flags.h, stub_loglevel) and the video request. Works on
// a pool copy of at most the first 2047 bytes; the command line stays as it is.
#include "uefi/types/base.h"

constexpr u32 EFI_OPTIONS_SCAN_LIMIT = 2047;

// EFI_SUCCESS (also for a null command line), or the status of a failed
// pool allocation, before any flag changes.
efi_status efi_scan_options(const char* command_line);
