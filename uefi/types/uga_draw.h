/*
 * Declares the UGA drawing interface: GetMode and SetMode read and set the display mode, and Blt
 * moves rectangles of efi_uga_pixel between a caller's buffer and the screen.
 */
#pragma once
// EFI_UGA_DRAW_PROTOCOL, the graphics interface of firmware older than GOP.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_UGA_DRAW_PROTOCOL_GUID{
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};

struct efi_uga_pixel {
  u8 Blue;
  u8 Green;
  u8 Red;
  u8 Reserved;
};
static_assert(sizeof(efi_uga_pixel) == 4);

// Blt operations; delta is the buffer's bytes per row, so an 800-pixel-wide buffer of 4-byte
// pixels has a delta of 3200.
enum efi_uga_blt_operation : u32 {
  EfiUgaVideoFill = 0,
  EfiUgaVideoToBltBuffer = 1,
  EfiUgaBltBufferToVideo = 2,
  EfiUgaVideoToVideo = 3,
  EfiUgaBltMax = 4,
};

struct efi_uga_draw_protocol {
  efi_status (*GetMode)(efi_uga_draw_protocol* self, u32* horizontal_resolution,
                        u32* vertical_resolution, u32* color_depth, u32* refresh_rate);
  efi_status (*SetMode)(efi_uga_draw_protocol* self, u32 horizontal_resolution,
                        u32 vertical_resolution, u32 color_depth, u32 refresh_rate);
  efi_status (*Blt)(efi_uga_draw_protocol* self, efi_uga_pixel* blt_buffer,
                    efi_uga_blt_operation blt_operation, efi_uintn source_x, efi_uintn source_y,
                    efi_uintn destination_x, efi_uintn destination_y, efi_uintn width,
                    efi_uintn height, efi_uintn delta);
};
// Three 4-byte pointers: GetMode at 0, SetMode at 0x04 and Blt at 0x08, for a size of 0x0c.
EFI_IA32_OFFSET(efi_uga_draw_protocol, SetMode, 0x04);
EFI_IA32_OFFSET(efi_uga_draw_protocol, Blt, 0x08);
EFI_IA32_SIZE(efi_uga_draw_protocol, 0x0c);
