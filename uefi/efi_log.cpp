/*
 * Formats leveled messages into a 256-byte stack buffer after stripping the two-byte header, then
 * writes them to the console. Only messages with a level get the "EFI stub: " prefix. Output past
 * the buffer is followed by a truncation marker.
 */
#include "uefi/efi_log.h"

#include <stdarg.h>

#include "extract/bounded_format.h"
#include "uefi/efi_console.h"

s32 stub_loglevel = STUB_LOGLEVEL_DEFAULT;

namespace {
constexpr char STUB_PREFIX[] = "EFI stub: ";
constexpr char TRUNCATED_MARKER[] = "[Message truncated]\n";

bool is_level_digit(char c) { return c >= '0' && c <= '7'; }

// Length of the header that is removed before formatting: 2 or 0.
u32 header_length(const char* text) {
  if (text[0] != STUB_LOG_HEADER_BYTE) return 0;
  // The continuation character is stripped like a level digit but gives no level.
  return is_level_digit(text[1]) || text[1] == STUB_LOG_CONTINUE_CHAR ? 2 : 0;
}
}  // namespace

int stub_log_level_of(const char* text) {
  // STUB_LOG_ERROR yields 3, and a text without a header yields STUB_LOG_NO_LEVEL.
  if (text[0] == STUB_LOG_HEADER_BYTE && is_level_digit(text[1])) return text[1] - '0';
  return STUB_LOG_NO_LEVEL;
}

int efi_log(const char* format, ...) {
  int level = stub_log_level_of(format);
  // A message with no level has -1, so it prints under any threshold of 0 or more.
  if (level >= stub_loglevel) return 0;
  if (level != STUB_LOG_NO_LEVEL) efi_console_write(STUB_PREFIX);
  char buffer[STUB_LOG_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  int length = vformat_bounded(buffer, sizeof buffer, format + header_length(format), args);
  va_end(args);
  efi_console_write(buffer);
  // A length above 255 means the text was cut: the truncated part is written, then the marker, and
  // -1 is returned.
  if (length > static_cast<int>(STUB_LOG_BUFFER_SIZE - 1)) {
    efi_console_write(TRUNCATED_MARKER);
    return -1;
  }
  return length;
}
