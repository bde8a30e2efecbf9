#pragma once
// Text output of the stub: the firmware console ConOut of stub_system_table.
#include "uefi/types/base.h"

// Writes NUL-terminated UTF-8: line feeds become CR LF, characters beyond
// U+FFFF surrogate pairs, and each byte that is not part of valid UTF-8 the
// unit of its own value. Hands the firmware chunks of at most 127 units.
void efi_console_write(const char* text);

// One OutputString call with a NUL-terminated UTF-16 text; its status.
efi_status efi_console_write_utf16(efi_char16* text);
