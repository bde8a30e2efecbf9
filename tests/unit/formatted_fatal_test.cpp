/*
 * Checks fatal_error_formatted. It formats its arguments into fatal_format_buffer, drops a single
 * trailing newline, keeps at most 1023 characters and shows the message through the framed fatal
 * error before halting. test_halt::halts catches the halt, so each test can still read the buffer
 * and the screen.
 */
#include "extract/formatted_fatal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/halt.h"
#include "tests/support/test_console.h"

namespace {

// Only the final newline goes: "two%s\n\n" leaves "two\n", and an argument that is only "\n"
// leaves an empty message.
TEST(FormattedFatal, DropsOnlyOneTrailingNewline) {
  struct {
    const char* format;
    const char* argument;
    std::string message;
  } cases[] = {
      {"bad %s\n", "thing", "bad thing"},
      {"bad %s", "thing", "bad thing"},
      {"two%s\n\n", "", "two\n"},
      {"%s", "", ""},
      {"%s", "\n", ""},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(test_halt::halts([&] { fatal_error_formatted(c.format, c.argument); }));
    EXPECT_EQ(std::string(fatal_format_buffer), c.message) << c.format;
  }
}

TEST(FormattedFatal, LongMessagesKeepTheirFirst1023Characters) {
  std::string long_text(2000, 'x');
  EXPECT_TRUE(test_halt::halts([&] { fatal_error_formatted("%s", long_text.c_str()); }));
  EXPECT_EQ(std::string(fatal_format_buffer), std::string(1023, 'x'));

  // The newline is the 1023rd character, the last one kept after the cut, so it is dropped as a
  // trailing newline and 1022 y's remain.
  std::string newline_at_1023 = std::string(1022, 'y') + "\n" + std::string(500, 'z');
  EXPECT_TRUE(test_halt::halts([&] { fatal_error_formatted("%s", newline_at_1023.c_str()); }));
  EXPECT_EQ(std::string(fatal_format_buffer), std::string(1022, 'y'));
}

TEST(FormattedFatal, PrintsThroughTheFramedFatalError) {
  test_console::screen screen(80, 25);
  EXPECT_TRUE(test_halt::halts([] { fatal_error_formatted("code %#x\n", 0x2au); }));
  // The message stands at column 0 of row 2, padded with spaces to the screen width of 80, and the
  // halt line follows on row 4.
  EXPECT_EQ(screen.row(2), "code 0x2a" + std::string(71, ' '));
  EXPECT_EQ(screen.row(4).substr(0, 17), " -- System halted");
}

}  // namespace
