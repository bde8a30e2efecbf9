/*
 * Describes the firmware text console: OutputString writes a NUL-terminated UTF-16 string at the
 * cursor, and the other slots move the cursor, change colours or switch modes, with the current
 * state readable through Mode.
 */
#pragma once
// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, the firmware console (ConOut, StdErr).
#include "uefi/types/base.h"

// The firmware fills this record and callers read it through the Mode pointer. Mode here is the
// current mode number, from 0 to MaxMode - 1, as QueryMode and SetMode number them.
struct efi_simple_text_output_mode {
  s32 MaxMode;
  s32 Mode;
  s32 Attribute;
  s32 CursorColumn;
  s32 CursorRow;
  efi_bool CursorVisible;
};

struct efi_simple_text_output_protocol {
  efi_status (*Reset)(efi_simple_text_output_protocol* self, efi_bool extended_verification);
  efi_status (*OutputString)(efi_simple_text_output_protocol* self, efi_char16* string);
  efi_status (*TestString)(efi_simple_text_output_protocol* self, efi_char16* string);
  efi_status (*QueryMode)(efi_simple_text_output_protocol* self, efi_uintn mode_number,
                          efi_uintn* columns, efi_uintn* rows);
  efi_status (*SetMode)(efi_simple_text_output_protocol* self, efi_uintn mode_number);
  efi_status (*SetAttribute)(efi_simple_text_output_protocol* self, efi_uintn attribute);
  efi_status (*ClearScreen)(efi_simple_text_output_protocol* self);
  efi_status (*SetCursorPosition)(efi_simple_text_output_protocol* self, efi_uintn column,
                                  efi_uintn row);
  efi_status (*EnableCursor)(efi_simple_text_output_protocol* self, efi_bool visible);
  efi_simple_text_output_mode* Mode;
};
EFI_IA32_OFFSET(efi_simple_text_output_protocol, OutputString, 0x04);
EFI_IA32_OFFSET(efi_simple_text_output_protocol, Mode, 0x24);
