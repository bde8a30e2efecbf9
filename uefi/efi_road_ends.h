#pragma once
// The target-only parts of the UEFI road (uefi/hw/); host tests link
// stand-ins (tests/support/efi_road_hw.cpp).
#include "image/boot_params.h"
#include "uefi/types/base.h"

// Zeroes the image's zero-initialised data area, first byte to the end of
// its last variable, wherever the firmware loaded the image.
extern "C" void efi_clear_zero_initialised_data();

// Jumps (never calls) to `entry` with ESI = block. Everything else stays as
// the firmware left it after ExitBootServices.
extern "C" [[noreturn]] void efi_jump_to_kernel(u32 entry, boot_params* block);

// Stops the processor for good after a failure once boot services may be
// gone: interrupts off, EAX = status, EDX = EFI_STOP_MARK, hlt loop. No
// firmware service is called.
extern "C" [[noreturn]] void efi_stop_after_exit(efi_status status);
constexpr u32 EFI_STOP_MARK = 0x0eb5dead;
