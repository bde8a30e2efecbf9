/*
 * Describes the firmware keyboard interface: ReadKeyStroke fetches one pending key into
 * efi_input_key, and WaitForKey is an event a caller can wait on until a key arrives.
 */
#pragma once
// EFI_SIMPLE_TEXT_INPUT_PROTOCOL, the firmware keyboard (ConIn).
#include "uefi/types/base.h"

struct efi_input_key {
  u16 ScanCode;
  efi_char16 UnicodeChar;
};
static_assert(sizeof(efi_input_key) == 4);

struct efi_simple_text_input_protocol {
  efi_status (*Reset)(efi_simple_text_input_protocol* self, efi_bool extended_verification);
  efi_status (*ReadKeyStroke)(efi_simple_text_input_protocol* self, efi_input_key* key);
  efi_event WaitForKey;
};
EFI_IA32_OFFSET(efi_simple_text_input_protocol, ReadKeyStroke, 0x04);
EFI_IA32_OFFSET(efi_simple_text_input_protocol, WaitForKey, 0x08);
