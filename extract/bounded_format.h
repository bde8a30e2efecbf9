#pragma once
// The printf-family formatter of the system: writes into a caller's buffer
// of fixed size, never past its end, and returns the length the complete
// output has. Conversions: c s d i u o x X p with the flags "-+ #0", width,
// precision ('*' for either), qualifiers h hh l ll; "ls" and "lc" take
// UTF-16 and emit UTF-8. l is 32 bits wide, ll 64. Any other conversion
// character ends the formatting. No allocation, no state, no firmware.
#include <stdarg.h>

#include "image/types.h"

// size includes the room for the NUL; with size 0 nothing is written.
// The output is complete exactly when the result is below size.
int vformat_bounded(char* buffer, u32 size, const char* format, va_list arguments);
// No printf format attribute: l means 32 bits and ls/lc take UTF-16, which
// the compiler's printf checks would misjudge.
int format_bounded(char* buffer, u32 size, const char* format, ...);

// A width or precision at *cursor: decimal digits, or '*' taking the next
// int argument (may be negative); 0 with the cursor left alone otherwise.
int fmt_read_count(const char** cursor, va_list* arguments);
// Writes the four lowest decimal digits of value (below 1,128,869,999) into
// the four bytes before end; returns value / 10000.
u32 fmt_dec4_step(char* end, u32 value);
// Writes value (below 10000) as exactly four decimal digits before end.
void fmt_dec4(char* end, u32 value);
