/*
 * Describes the graphics output protocol: QueryMode reports a mode's layout and SetMode switches
 * to it. After that, the Mode record holds the current mode's Info and the base and size of its
 * linear frame buffer. Formats 0 and 1 are the fixed 32-bit layouts that screen_set_direct_color
 * writes, and PixelBitMask takes its layout from PixelInformation. PixelBltOnly offers drawing
 * through Blt only, with no frame buffer.
 */
#pragma once
// EFI_GRAPHICS_OUTPUT_PROTOCOL with its mode record and mode information.
#include "uefi/types/base.h"

inline constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID{
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};

// Carried by the handles of the devices that make up the console output.
inline constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID{
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

enum efi_graphics_pixel_format : u32 {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct efi_pixel_bitmask {
  u32 RedMask;
  u32 GreenMask;
  u32 BlueMask;
  u32 ReservedMask;
};
static_assert(sizeof(efi_pixel_bitmask) == 16);

struct efi_graphics_output_mode_information {
  u32 Version;
  u32 HorizontalResolution;
  u32 VerticalResolution;
  efi_graphics_pixel_format PixelFormat;
  efi_pixel_bitmask PixelInformation;
  // Counts pixels, not bytes, and may exceed HorizontalResolution, so a 32-bit row starts every
  // PixelsPerScanLine * 4 bytes.
  u32 PixelsPerScanLine;
};
EFI_IA32_OFFSET(efi_graphics_output_mode_information, PixelFormat, 0x0c);
EFI_IA32_OFFSET(efi_graphics_output_mode_information, PixelInformation, 0x10);
EFI_IA32_OFFSET(efi_graphics_output_mode_information, PixelsPerScanLine, 0x20);
EFI_IA32_SIZE(efi_graphics_output_mode_information, 0x24);

struct efi_graphics_output_protocol_mode {
  u32 MaxMode;
  u32 Mode;
  efi_graphics_output_mode_information* Info;
  efi_uintn SizeOfInfo;
  efi_physical_address FrameBufferBase;
  efi_uintn FrameBufferSize;
};
EFI_IA32_OFFSET(efi_graphics_output_protocol_mode, Info, 0x08);
EFI_IA32_OFFSET(efi_graphics_output_protocol_mode, SizeOfInfo, 0x0c);
// FrameBufferBase is an efi_u64 on an 8-byte boundary, so it lands at 0x10 right after four 4-byte
// fields, and the struct size rounds 0x1c up to 0x20.
EFI_IA32_OFFSET(efi_graphics_output_protocol_mode, FrameBufferBase, 0x10);
EFI_IA32_OFFSET(efi_graphics_output_protocol_mode, FrameBufferSize, 0x18);
EFI_IA32_SIZE(efi_graphics_output_protocol_mode, 0x20);

// Blue is the lowest byte, the same order as PixelBlueGreenRedReserved8BitPerColor.
struct efi_graphics_output_blt_pixel {
  u8 Blue;
  u8 Green;
  u8 Red;
  u8 Reserved;
};
static_assert(sizeof(efi_graphics_output_blt_pixel) == 4);

enum efi_graphics_output_blt_operation : u32 {
  EfiBltVideoFill = 0,
  EfiBltVideoToBltBuffer = 1,
  EfiBltBufferToVideo = 2,
  EfiBltVideoToVideo = 3,
  EfiGraphicsOutputBltOperationMax = 4,
};

struct efi_graphics_output_protocol {
  efi_status (*QueryMode)(efi_graphics_output_protocol* self, u32 mode_number,
                          efi_uintn* size_of_info, efi_graphics_output_mode_information** info);
  efi_status (*SetMode)(efi_graphics_output_protocol* self, u32 mode_number);
  // delta is the Blt buffer's bytes per row; 0 means width * 4.
  efi_status (*Blt)(efi_graphics_output_protocol* self, efi_graphics_output_blt_pixel* blt_buffer,
                    efi_graphics_output_blt_operation blt_operation, efi_uintn source_x,
                    efi_uintn source_y, efi_uintn destination_x, efi_uintn destination_y,
                    efi_uintn width, efi_uintn height, efi_uintn delta);
  efi_graphics_output_protocol_mode* Mode;
};
EFI_IA32_OFFSET(efi_graphics_output_protocol, SetMode, 0x04);
EFI_IA32_OFFSET(efi_graphics_output_protocol, Blt, 0x08);
EFI_IA32_OFFSET(efi_graphics_output_protocol, Mode, 0x0c);
EFI_IA32_SIZE(efi_graphics_output_protocol, 0x10);
