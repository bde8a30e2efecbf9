/*
 * Constructing a screen fills a buffer of character and attribute byte pairs followed by a guard
 * area. It points the core console globals at that buffer and at its own boot_params block: text
 * base, index port, port accessors and size. The destructor zeroes those globals again. Cell (x,
 * y) lives at byte 2 * (y * cols + x), character first, attribute second. recorded is one vector
 * shared by every screen, so constructing a second screen clears the first one's record.
 */
#include "tests/support/test_console.h"

#include <stdint.h>
#include <stdlib.h>

#include "extract/param_block.h"

namespace test_console {
namespace {
std::vector<port_write> recorded;
constexpr size_t GUARD_BYTES = 64;
// The guard bytes past the last cell start with this value; guard_intact reports false if any of
// them changed.
constexpr u8 GUARD_FILL = 0xee;

u8 record_read8(u16) { abort(); }  // the console only writes
void record_write8(u8 value, u16 port) { recorded.push_back({port, value}); }
void record_write16(u16 value, u16 port) { recorded.push_back({port, value}); }
}  // namespace

screen::screen(u32 cols, u32 lines, u8 fill, u8 attribute)
    : cols_(cols), lines_(lines), memory_(2 * cols * lines + GUARD_BYTES, GUARD_FILL), block_(new boot_params{}) {
  for (size_t i = 0; i < 2 * cols * lines; i += 2) {
    memory_[i] = fill;
    memory_[i + 1] = attribute;
  }
  recorded.clear();
  param_block_ptr = block_;
  vga_text_base = static_cast<u32>(reinterpret_cast<uintptr_t>(memory_.data()));
  vga_index_port = 0x3d4;
  port_accessors = {record_read8, record_write8, record_write16};
  console_cols = cols;
  console_lines = lines;
}

screen::~screen() {
  console_cols = 0;
  console_lines = 0;
  vga_text_base = 0;
  vga_index_port = 0;
  port_accessors = {};
  param_block_ptr = nullptr;
  delete block_;
}

std::string screen::row(u32 y) const {
  std::string out;
  for (u32 x = 0; x < cols_; ++x) out += static_cast<char>(memory_[2 * (y * cols_ + x)]);
  return out;
}

std::string screen::text() const {
  std::string out;
  // Rows are joined with '\n' but nothing follows the last one, so a two-line screen of "ab" and
  // "cd" gives "ab\ncd".
  for (u32 y = 0; y < lines_; ++y) out += row(y) + (y + 1 < lines_ ? "\n" : "");
  return out;
}

u8 screen::attribute(u32 x, u32 y) const { return memory_[2 * (y * cols_ + x) + 1]; }
void screen::set_attribute(u32 x, u32 y, u8 value) { memory_[2 * (y * cols_ + x) + 1] = value; }
void screen::set_char(u32 x, u32 y, u8 value) { memory_[2 * (y * cols_ + x)] = value; }

bool screen::guard_intact() const {
  for (size_t i = 2 * cols_ * lines_; i < memory_.size(); ++i)
    if (memory_[i] != GUARD_FILL) return false;
  return true;
}

void screen::set_cursor(u8 x, u8 y) {
  block_->screen_info.cursor_x = x;
  block_->screen_info.cursor_y = y;
}

std::pair<int, int> screen::cursor() const {
  return {block_->screen_info.cursor_x, block_->screen_info.cursor_y};
}

const std::vector<port_write>& screen::port_writes() const { return recorded; }
void screen::clear_port_writes() { recorded.clear(); }

}  // namespace test_console
