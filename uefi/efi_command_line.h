#pragma once
// The kernel command line from the stub's load options: UTF-16 text (or the
// OptionalData of a whole EFI_LOAD_OPTION that a firmware handed over) up
// to its end, first 0 unit or first line feed, as UTF-8 of at most 2047
// bytes in a pool buffer that is handed to the payload kernel.
#include "uefi/types/loaded_image.h"

constexpr u32 COMMAND_LINE_MAX = 2047;

// Zero-initialised once flags of the two firmware-bug warnings.
extern bool load_option_warned;
extern bool optional_data_warned;

// Measures the load options as handed over, then builds the command line.
// Returns the buffer (its size, length + 1, into *size) or null when the
// pool allocation fails.
char* efi_build_command_line(const efi_loaded_image_protocol* image, u32* size);

// When the bytes form a whole EFI_LOAD_OPTION, *options becomes its
// OptionalData (null when empty) and *size its byte count, and the two
// warnings are printed once per start; otherwise both stay.
void efi_unwrap_load_option(const void** options, u32* size);
