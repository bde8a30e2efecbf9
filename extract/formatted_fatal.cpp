/*
 * Formats a fatal message into a static buffer and halts through fatal_error.
 */
#include "extract/formatted_fatal.h"

#include <stdarg.h>

#include "extract/console.h"
#include "extract/bounded_format.h"

char fatal_format_buffer[FATAL_FORMAT_BUFFER_SIZE];

[[noreturn]] void fatal_error_formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = vformat_bounded(fatal_format_buffer, FATAL_FORMAT_BUFFER_SIZE, format, args);
  va_end(args);
  // A length at or above the buffer size is capped to the last index: 0x500 gives 0x3ff. A
  // negative length wraps to a large u32 and is capped too.
  u32 stored = static_cast<u32>(length) < FATAL_FORMAT_BUFFER_SIZE ? static_cast<u32>(length)
                                                                  : FATAL_FORMAT_BUFFER_SIZE - 1;
  if (stored > 0 && fatal_format_buffer[stored - 1] == '\n') fatal_format_buffer[stored - 1] = 0;
  fatal_error(fatal_format_buffer);
}
