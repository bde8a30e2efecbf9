#pragma once
// The extraction core's only output: the VGA text screen left behind by the
// firmware or the real-mode setup, with the hardware cursor moved through the
// CRTC ports. Silent until the geometry is set, and on the UEFI road always.
#include "image/types.h"

// Screen geometry; 0 in either drops every output. Initialised data, so the
// clearing of the zero-initialised area does not touch them.
extern u32 console_cols;
extern u32 console_lines;
// Address of the first text cell and the CRTC index port (data port = +1).
extern u32 vga_text_base;
extern u32 vga_index_port;

// Port I/O operations, value first and port second.
struct port_accessor_table {
  u8 (*read8)(u16 port);
  void (*write8)(u8 value, u16 port);
  void (*write16)(u16 value, u16 port);
};
extern port_accessor_table port_accessors;

// The hardware operations behind the default table (extract/hw/).
u8 port_read8(u16 port);
void port_write8(u8 value, u16 port);
void port_write16(u16 value, u16 port);

// Writes a NUL-terminated text when the geometry is non-zero.
void console_put_string(const char* text);
// The writer behind console_put_string, at the cursor kept in screen_info.
void vga_put_string(const char* text);
// Moves the screen up by one row; the last row's characters become blanks.
void vga_scroll();
// Eight lower-case hexadecimal digits, leading zeros included.
void console_put_hex32(u32 value);
// "\n\n", the text, "\n\n".
void warn_message(const char* text);
// The warning frame, then " -- System halted", then halts forever.
extern "C" [[noreturn]] void fatal_error(const char* text);
// Halt for a detected buffer overflow.
[[noreturn]] void buffer_overflow_fatal();
