/*
 * Writes text to the VGA text screen by storing characters into its cell memory. The cursor
 * position is kept in the boot parameter block's screen_info between calls, and the hardware
 * cursor is moved through the CRTC index/data port pair. Every entry point returns without output
 * while either dimension is zero, so the geometry, text base and port table must be set first.
 * Newlines and wrap go through new_line, which scrolls the screen up a row at the last line. The
 * hex, warning and fatal helpers build on console_put_string, and fatal_error ends in
 * halt_forever.
 */
#include "extract/console.h"

#include "extract/halt.h"
#include "extract/memory.h"
#include "extract/param_block.h"

// Placed in initialised data on purpose: the zero-initialised area is cleared
// by the entry code, and these must keep whatever the image holds.
__attribute__((section(".data.console_geometry"))) u32 console_cols = 0;
__attribute__((section(".data.console_geometry"))) u32 console_lines = 0;
u32 vga_text_base;
u32 vga_index_port;
port_accessor_table port_accessors;

namespace {

constexpr u8 CRTC_CURSOR_HIGH = 0x0e;
constexpr u8 CRTC_CURSOR_LOW = 0x0f;
constexpr u8 BLANK = 0x20;
constexpr u32 CELL_BYTES = 2;

bool console_live() { return console_lines != 0 && console_cols != 0; }

// Cells are two bytes apart and only the first byte is written, so the second byte of each cell is
// left as it is. Cell 81 lies at base + 162.
volatile u8* cell(u32 index) {
  return reinterpret_cast<volatile u8*>(static_cast<uintptr_t>(vga_text_base + CELL_BYTES * index));
}

struct cursor {
  int x;
  int y;
};

// A loader can leave any position; keep the first character on the screen.
cursor clamp_onto_screen(cursor c) {
  int cols = static_cast<int>(console_cols);
  int lines = static_cast<int>(console_lines);
  if (c.x >= cols) c.x = cols - 1;
  if (c.y >= lines) c.y = lines - 1;
  return c;
}

void new_line(cursor& c) {
  c.x = 0;
  if (c.y + 1 < static_cast<int>(console_lines))
    ++c.y;
  else
    vga_scroll();
}

void move_hardware_cursor(cursor c) {
  if (!port_accessors.write8) return;
  // The CRTC counts cells linearly. Row 2, column 5 on 80 columns gives 165, sent as high byte 0
  // to register 0x0e and low byte 165 to 0x0f.
  u32 p = static_cast<u32>(c.y) * console_cols + static_cast<u32>(c.x);
  u16 index_port = static_cast<u16>(vga_index_port);
  u16 data_port = static_cast<u16>(vga_index_port + 1);
  port_accessors.write8(CRTC_CURSOR_HIGH, index_port);
  port_accessors.write8(static_cast<u8>(p >> 8), data_port);
  port_accessors.write8(CRTC_CURSOR_LOW, index_port);
  port_accessors.write8(static_cast<u8>(p & 0xff), data_port);
}

}  // namespace

void vga_scroll() {
  if (!console_live()) return;
  u32 row_bytes = CELL_BYTES * console_cols;
  u8* base = const_cast<u8*>(cell(0));
  // Rows 1 to lines-1 move up by one row, and memmove handles the overlap of source and
  // destination.
  memmove(base, base + row_bytes, (console_lines - 1) * row_bytes);
  u32 last_row = (console_lines - 1) * console_cols;
  for (u32 i = 0; i < console_cols; ++i) *cell(last_row + i) = BLANK;
}

void vga_put_string(const char* text) {
  if (!console_live()) return;
  screen_info& screen = param_block_ptr->screen_info;
  cursor c = clamp_onto_screen({screen.cursor_x, screen.cursor_y});
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; ++p) {
    if (*p == '\n') {
      new_line(c);
      continue;
    }
    *cell(static_cast<u32>(c.y) * console_cols + static_cast<u32>(c.x)) = *p;
    if (++c.x >= static_cast<int>(console_cols)) new_line(c);
  }
  screen.cursor_x = static_cast<u8>(c.x);
  screen.cursor_y = static_cast<u8>(c.y);
  move_hardware_cursor(c);
}

void console_put_string(const char* text) {
  if (console_live()) vga_put_string(text);
}

void console_put_hex32(u32 value) {
  for (int shift = 28; shift >= 0; shift -= 4) {
    u32 digit = (value >> shift) & 0xf;
    char text[2] = {static_cast<char>(digit < 10 ? '0' + digit : 'a' - 10 + digit), 0};
    console_put_string(text);
  }
}

void warn_message(const char* text) {
  console_put_string("\n\n");
  console_put_string(text);
  console_put_string("\n\n");
}

extern "C" [[noreturn]] void fatal_error(const char* text) {
  warn_message(text);
  console_put_string(" -- System halted");
  halt_forever();
}

[[noreturn]] void buffer_overflow_fatal() { fatal_error("detected buffer overflow"); }
