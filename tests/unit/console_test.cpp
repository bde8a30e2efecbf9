/*
 * Drives the text console against test_console::screen, which holds the character and attribute
 * cells, the cursor and a record of the port writes the console makes. Each test prints through
 * console_put_string, console_put_hex32, vga_scroll, fatal_error or warn_message. It then compares
 * the cells, attributes, final cursor and the exact CRTC writes. Parameterised cases on an 8x3
 * screen cover wrapping, newlines, scrolling, non-printing bytes and clamping of an off-screen
 * cursor. Other tests cover the 80x25 cursor numbering, the wrap of the port number, silence on
 * zero geometry, and halting through test_halt.
 */
#include "extract/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/halt.h"
#include "tests/support/test_console.h"

namespace {

using test_console::port_write;
using test_console::screen;

// The four CRTC writes that place the hardware cursor on cell p.
std::vector<port_write> cursor_writes(u16 index_port, u32 p) {
  // The data port is the index port plus one, truncated to 16 bits, so index port 0xffff pairs
  // with data port 0.
  u16 data_port = static_cast<u16>(index_port + 1);
  // Register 0x0e receives the high byte of the cell number and 0x0f the low byte. The cell number
  // is y * columns + x; for example (3, 2) on 80 columns is 163.
  return {{index_port, 0x0e}, {data_port, static_cast<u16>((p >> 8) & 0xff)},
          {index_port, 0x0f}, {data_port, static_cast<u16>(p & 0xff)}};
}

struct put_case {
  const char* name;
  u8 x, y;            // cursor on entry
  const char* text;
  const char* rows;   // the 8x3 screen afterwards, rows joined by '\n'
  int end_x, end_y;
};

// An 8x3 screen starts as rows "AAAAAAAA", "BBBBBBBB", "CCCCCCCC".
const put_case PUT_CASES[] = {
    {"plain_text_at_cursor", 2, 1, "hi", "AAAAAAAA\nBBhiBBBB\nCCCCCCCC", 4, 1},
    {"fills_row_and_wraps", 6, 0, "xyz", "AAAAAAxy\nzBBBBBBB\nCCCCCCCC", 1, 1},
    {"newline_mid_screen", 3, 0, "a\nb", "AAAaAAAA\nbBBBBBBB\nCCCCCCCC", 1, 1},
    {"newline_on_last_row_scrolls", 3, 2, "\n", "BBBBBBBB\nCCCCCCCC\n        ", 0, 2},
    {"last_cell_wraps_and_scrolls", 7, 2, "z", "BBBBBBBB\nCCCCCCCz\n        ", 0, 2},
    {"carriage_return_is_a_glyph", 0, 0, "\r\t", "\r\tAAAAAA\nBBBBBBBB\nCCCCCCCC", 2, 0},
    {"empty_text_changes_nothing", 5, 2, "", "AAAAAAAA\nBBBBBBBB\nCCCCCCCC", 5, 2},
    {"two_scrolls", 0, 2, "\n\nq", "CCCCCCCC\n        \nq       ", 1, 2},
    // A loader may leave the cursor anywhere: it is brought onto the screen.
    {"column_beyond_screen_clamped", 200, 1, "k", "AAAAAAAA\nBBBBBBBk\nCCCCCCCC", 0, 2},
    {"row_beyond_screen_clamped", 1, 9, "k", "AAAAAAAA\nBBBBBBBB\nCkCCCCCC", 2, 2},
};

class PutStringTest : public testing::TestWithParam<put_case> {};

TEST_P(PutStringTest, WritesCellsCursorAndCrtc) {
  const put_case& c = GetParam();
  screen s(8, 3);
  // Row y is filled with the letter 'A' + y, so a scroll shows up as letters moving up one row.
  for (u32 y = 0; y < 3; ++y)
    for (u32 x = 0; x < 8; ++x) s.set_char(x, y, static_cast<u8>('A' + y));
  s.set_cursor(c.x, c.y);
  console_put_string(c.text);
  EXPECT_EQ(s.text(), c.rows);
  EXPECT_EQ(s.cursor(), std::make_pair(c.end_x, c.end_y));
  // Each call makes exactly one cursor update, at the end, even for empty text. It carries the
  // final cell, e.g. (1, 1) on 8 columns sends 9.
  EXPECT_EQ(s.port_writes(), cursor_writes(0x3d4, c.end_y * 8 + c.end_x));
  // No byte outside the screen's cells may have been written.
  EXPECT_TRUE(s.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(Cases, PutStringTest, testing::ValuesIn(PUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, LastCellOf80x25WrapsScrollsAndPlacesCursorOnCell1920) {
  screen s;
  s.set_char(5, 1, 'r');  // row 1 becomes row 0
  s.set_cursor(79, 24);
  console_put_string("Z");
  EXPECT_EQ(s.row(0)[5], 'r');
  EXPECT_EQ(s.row(23)[79], 'Z');
  EXPECT_EQ(s.row(24), std::string(80, ' '));
  EXPECT_EQ(s.cursor(), std::make_pair(0, 24));
  // Cursor (0, 24) is cell 24 * 80 = 1920 = 0x780, sent as high byte 0x07 and low byte 0x80.
  EXPECT_EQ(s.port_writes(), (std::vector<port_write>{{0x3d4, 0x0e}, {0x3d5, 0x07}, {0x3d4, 0x0f}, {0x3d5, 0x80}}));
}

TEST(Console, ScrollMovesAttributesButKeepsThoseOfTheLastRow) {
  screen s(4, 2, 'x', 0x07);
  s.set_attribute(1, 1, 0x4e);  // moves up to row 0
  s.set_attribute(2, 1, 0x1f);  // also stays on the new blank row
  // The scroll moves both character and attribute bytes up one row. On the last row it blanks only
  // the characters and leaves the attributes as they were.
  vga_scroll();
  EXPECT_EQ(s.text(), "xxxx\n    ");
  EXPECT_EQ(s.attribute(1, 0), 0x4e);
  EXPECT_EQ(s.attribute(2, 0), 0x1f);
  EXPECT_EQ(s.attribute(1, 1), 0x4e);
  EXPECT_EQ(s.attribute(2, 1), 0x1f);
  EXPECT_EQ(s.attribute(0, 1), 0x07);
}

TEST(Console, TextKeepsTheAttributesOfItsCells) {
  screen s(4, 2, ' ', 0x1e);
  // Printing writes only the character byte of a cell, so the attribute the cell already had
  // stays.
  console_put_string("ab");
  EXPECT_EQ(s.attribute(0, 0), 0x1e);
  EXPECT_EQ(s.attribute(1, 0), 0x1e);
}

TEST(Console, CursorPortsFollowTheIndexPortModulo64K) {
  const u16 ports[] = {0x3b4, 0xffff};
  for (u16 port : ports) {
    screen s(80, 25);
    // vga_index_port is a global, so each pass sets it before printing. The writes then go to that
    // port and to port + 1 modulo 2^16.
    vga_index_port = port;
    s.set_cursor(3, 2);
    console_put_string("");
    // Cell 163 is (3, 2) on 80 columns. The empty string still produces the single cursor update.
    EXPECT_EQ(s.port_writes(), cursor_writes(port, 163)) << std::hex << port;
  }
}

TEST(Console, Hex32PrintsEightLowerCaseDigits) {
  const std::pair<u32, const char*> cases[] = {
      {0x1f, "0000001f"}, {0xdeadbeef, "deadbeef"}, {0, "00000000"}, {0x9a0b7c6f, "9a0b7c6f"}};
  for (auto [value, digits] : cases) {
    screen s(20, 2);
    console_put_hex32(value);
    // The ninth cell stays blank, so nothing is printed after the eight digits, and the cursor
    // stops just past them.
    EXPECT_EQ(s.row(0).substr(0, 9), std::string(digits) + " ");
    EXPECT_EQ(s.cursor(), std::make_pair(8, 0));
  }
}

TEST(Console, FatalErrorFramesTheMessageAndHalts) {
  screen s(20, 6);
  // halts() runs the call and reports whether it ended in the halt instead of returning.
  EXPECT_TRUE(test_halt::halts([] { fatal_error("x"); }));
  EXPECT_EQ(s.row(2).substr(0, 2), "x ");
  EXPECT_EQ(s.row(4).substr(0, 18), " -- System halted ");
  // From (0, 0), two newlines come before the message and two after it. The 17 characters of " --
  // System halted" then leave the cursor at (17, 4).
  EXPECT_EQ(s.cursor(), std::make_pair(17, 4));
}

TEST(Console, FatalErrorOnTheLastRowsScrolls) {
  screen s(20, 3);
  s.set_cursor(0, 2);
  // Starting on the last row, each newline scrolls the screen, so the message and the halt line
  // end up on the rows shown.
  EXPECT_TRUE(test_halt::halts([] { fatal_error("x"); }));
  // Rows: "x", "", " -- System halted" after the scrolls.
  EXPECT_EQ(s.text(), std::string("x") + std::string(19, ' ') + "\n" + std::string(20, ' ') + "\n" +
                          " -- System halted   ");
}

TEST(Console, BufferOverflowFatalNamesTheFault) {
  screen s(40, 5);
  EXPECT_TRUE(test_halt::halts([] { buffer_overflow_fatal(); }));
  EXPECT_EQ(s.row(2).substr(0, 24), "detected buffer overflow");
}

TEST(Console, WarnMessageFramesWithoutHalting) {
  screen s(20, 6);
  // Framed like fatal_error, but it returns: after "w" and its two newlines, the cursor rests at
  // (0, 4).
  EXPECT_FALSE(test_halt::halts([] { warn_message("w"); }));
  EXPECT_EQ(s.row(2)[0], 'w');
  EXPECT_EQ(s.cursor(), std::make_pair(0, 4));
}

// Either dimension 0: nothing reaches memory, the cursor or the ports, and a
// fatal error still halts.
TEST(Console, ZeroGeometryIsSilent) {
  const std::pair<u32, u32> geometries[] = {{0, 25}, {80, 0}, {0, 0}};
  for (auto [cols, lines] : geometries) {
    screen s(80, 25, '.');
    // The globals override the screen's 80x25 after the screen is built. Either one being 0 must
    // keep every output path from touching cells, cursor or ports.
    console_cols = cols;
    console_lines = lines;
    s.set_cursor(7, 3);
    console_put_string("text\n");
    console_put_hex32(0x1234);
    warn_message("warning");
    EXPECT_TRUE(test_halt::halts([] { fatal_error("stop"); }));
    EXPECT_EQ(s.text().find_first_not_of(".\n"), std::string::npos);
    EXPECT_EQ(s.cursor(), std::make_pair(7, 3));
    EXPECT_TRUE(s.port_writes().empty());
  }
}

// The UEFI road never installs port accessors.
TEST(Console, NoPortAccessorsNoCursorWrites) {
  screen s(8, 2);
  // With no port accessors, the text and the logical cursor still advance as usual.
  port_accessors = {};
  console_put_string("ok");
  EXPECT_EQ(s.row(0).substr(0, 2), "ok");
  EXPECT_EQ(s.cursor(), std::make_pair(2, 0));
}

}  // namespace
