#pragma once
// The graphics mode that the video request asks for on a chosen GOP, with
// the mode list and its key wait for the request "list".
#include "uefi/types/graphics_output.h"

// The mode number to set; the current mode when the request names none,
// names an unusable one (with its error message) or is "list".
u32 efi_gop_target_mode(efi_graphics_output_protocol* gop);
