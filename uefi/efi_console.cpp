/*
 * Converts UTF-8 text to UTF-16 and writes it to the firmware console in pieces. efi_console_write
 * decodes one character at a time with decode_utf8 and appends it to a fixed chunk. It flushes at
 * the end of the text or when the chunk nears full. Each flush terminates the chunk and makes one
 * OutputString call through efi_console_write_utf16.
 */
#include "uefi/efi_console.h"

#include "uefi/stub_globals.h"

namespace {

constexpr u32 CHUNK_UNITS = 128;     // 127 units of text and the 0 unit
constexpr u32 CHUNK_FLUSH_ABOVE = 125;  // a character adds at most 2 units
constexpr u32 MAX_CODE_POINT = 0x10FFFF;

u32 leading_ones(u8 byte) {
  u32 k = 0;
  for (u8 mask = 0x80; mask && (byte & mask); mask >>= 1) ++k;
  return k;
}

u32 continuation_bytes_needed(u32 code_point) {
  return (code_point > 0x7F) + (code_point > 0x7FF) + (code_point > 0xFFFF);
}

// Decodes the character at text; returns the bytes consumed. A byte that
// does not start a valid sequence stands for itself.
u32 decode_utf8(const u8* text, u32* code_point) {
  u32 k = leading_ones(text[0]);
  *code_point = text[0];
  if (k < 2 || k > 4) return 1;
  u32 value = text[0] & ((1u << (7 - k)) - 1);
  for (u32 i = 1; i < k; ++i) {
    // A NUL byte fails this test, so a sequence cut short by the end of the text never reads past
    // the terminator.
    if (text[i] < 0x80 || text[i] > 0xBF) return 1;
    value = value << 6 | (text[i] & 0x3F);
  }
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Rejects overlong forms. For example, C0 80 decodes to 0, which needs no continuation byte, so
  // C0 stands for itself.
  if (value > MAX_CODE_POINT || surrogate || continuation_bytes_needed(value) != k - 1) return 1;
  *code_point = value;
  return k;
}

struct chunk {
  efi_char16 units[CHUNK_UNITS];
  u32 count = 0;

  void append(u32 code_point) {
    if (code_point > 0xFFFF) {
      // 0xD7C0 folds in the subtraction of 0x10000; for example, U+1F600 gives D83D DE00.
      units[count++] = static_cast<efi_char16>(0xD7C0 + (code_point >> 10));
      units[count++] = static_cast<efi_char16>(0xDC00 + (code_point & 0x3FF));
    } else {
      units[count++] = static_cast<efi_char16>(code_point);
    }
  }
  void flush() {
    units[count] = 0;
    efi_console_write_utf16(units);
    count = 0;
  }
};

}  // namespace

void efi_console_write(const char* text) {
  const u8* cursor = reinterpret_cast<const u8*>(text);
  chunk out;
  while (*cursor) {
    if (*cursor == '\n') out.append('\r');
    u32 code_point;
    cursor += decode_utf8(cursor, &code_point);
    out.append(code_point);
    if (*cursor == 0 || out.count > CHUNK_FLUSH_ABOVE) out.flush();
  }
}

efi_status efi_console_write_utf16(efi_char16* text) {
  efi_simple_text_output_protocol* con_out = stub_system_table->ConOut;
  return con_out->OutputString(con_out, text);
}
