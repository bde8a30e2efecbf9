#pragma once
// fatal_error with a format and arguments (conversions of vformat_bounded).
#include "image/types.h"

// Formats into fatal_format_buffer, drops one trailing newline (fatal_error
// frames the text itself) and halts through fatal_error.
[[noreturn]] void fatal_error_formatted(const char* format, ...);

constexpr u32 FATAL_FORMAT_BUFFER_SIZE = 0x400;
// Zero-initialised; holds the last formatted message, also after the halt.
extern char fatal_format_buffer[FATAL_FORMAT_BUFFER_SIZE];
