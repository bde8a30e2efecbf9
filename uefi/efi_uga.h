#pragma once
// The UGA Draw fallback for firmware without a usable GOP.
#include "image/boot_params.h"

// Records the resolution of the first UGA whose GetMode succeeds on a
// handle with PCI I/O, else of the first one whose GetMode succeeds, as a
// 32-bit direct-colour mode without a framebuffer address. *screen is zero
// before and stays zero when there is no such UGA. No message.
void efi_setup_uga(screen_info* screen);
