#pragma once
// A text console for host tests: points the core console at a screen buffer
// and a boot parameter block of the test's own, and records port writes
// instead of performing them. Restores a silent console when destroyed.
#include <string>
#include <utility>
#include <vector>

#include "extract/console.h"
#include "image/boot_params.h"

namespace test_console {

struct port_write {
  u16 port;
  u16 value;
  bool operator==(const port_write&) const = default;
};

class screen {
 public:
  // Attribute bytes start as `attribute`, characters as `fill`.
  explicit screen(u32 cols = 80, u32 lines = 25, u8 fill = ' ', u8 attribute = 0x07);
  ~screen();
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  // Characters of one row, and of every row joined with '\n'.
  std::string row(u32 y) const;
  std::string text() const;
  u8 attribute(u32 x, u32 y) const;
  void set_attribute(u32 x, u32 y, u8 value);
  void set_char(u32 x, u32 y, u8 value);

  void set_cursor(u8 x, u8 y);
  std::pair<int, int> cursor() const;

  // Port writes since the last clear, in order.
  const std::vector<port_write>& port_writes() const;
  void clear_port_writes();

  boot_params& block() { return *block_; }
  // False when anything was written past the last cell.
  bool guard_intact() const;

 private:
  u32 cols_;
  u32 lines_;
  std::vector<u8> memory_;
  boot_params* block_;
};

}  // namespace test_console
