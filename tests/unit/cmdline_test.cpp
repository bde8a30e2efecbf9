/*
 * Checks the two command-line scanners and the boot wrappers around them. cmdline_has_flag returns
 * the 1-based position of the first blank-delimited word equal to the option, 0 when no such word
 * exists and -1 for address 0. cmdline_get_value copies the value of the last "option=" word into
 * a caller buffer and returns that value's full length. Lines are passed as 32-bit addresses, and
 * a parameterised fixture tests the scan's byte limit against a guard page. A fixture with a
 * zeroed boot_params block checks that the boot_cmdline wrappers read hdr.cmd_line_ptr again on
 * every call.
 */
#include "extract/cmdline.h"

#include <gtest/gtest.h>

#include <string>

#include "extract/param_block.h"
#include "tests/support/guarded_bytes.h"

namespace {

// The scanners take a u32 address. The cast through uintptr_t truncates, so a string's address
// only survives the trip when it lies below 4 GiB.
u32 address_of(const char* s) { return static_cast<u32>(reinterpret_cast<uintptr_t>(s)); }

struct flag_case {
  const char* line;
  const char* option;
  int want;
};

TEST(CmdlineHasFlag, PositionOfFirstWholeWord) {
  // Tab, newline, 0x01 and blank all split words, but 0xa0 does not. A match must also end at a
  // separator or at the terminator, so "mem_encrypt=onx" gives 0, and so does "mem_encrypt" inside
  // "mem_encrypt=on". Case matters, and an empty option never matches, not even on an empty line.
  const flag_case cases[] = {
      {"mem_encrypt=on", "mem_encrypt=on", 1},
      {"quiet mem_encrypt=on", "mem_encrypt=on", 7},
      {"  mem_encrypt=on", "mem_encrypt=on", 3},
      {"mem_encrypt=onx", "mem_encrypt=on", 0},
      {"mem_encrypt=o", "mem_encrypt=on", 0},
      {"quiet=1", "quiet", 0},
      {"xquiet quiet", "quiet", 8},
      {"a quiet b quiet", "quiet", 3},
      {"quiet\tx", "quiet", 1},
      {"x\tquiet", "quiet", 3},
      {"x\nquiet", "quiet", 3},
      {"x\x01quiet", "quiet", 3},
      {"x\x20quiet", "quiet", 3},
      {"x\xa0quiet", "quiet", 0},  // 0xa0 belongs to the word
      {"\xa0quiet", "\xa0quiet", 1},
      {"mem_encrypt", "mem_encrypt", 1},
      {"mem_encrypt=on", "mem_encrypt", 0},
      {"Quiet", "quiet", 0},
      {"", "quiet", 0},
      {"   ", "quiet", 0},
      {"quiet", "", 0},
      {"", "", 0},
  };
  for (const flag_case& c : cases) {
    std::string line = c.line;
    EXPECT_EQ(cmdline_has_flag(address_of(line.c_str()), c.option), c.want) << '"' << c.line << "\" / " << c.option;
  }
}

TEST(CmdlineHasFlag, NoCommandLine) {
  // Address 0 means there is no command line, and it gives -1 even for an empty option, which
  // would give 0 on a real line.
  EXPECT_EQ(cmdline_has_flag(0, "quiet"), -1);
  EXPECT_EQ(cmdline_has_flag(0, ""), -1);
}

struct value_case {
  const char* line;
  const char* option;
  // Whole buffer size, terminator included. When it is 0 or negative, nothing is written, but the
  // length is still returned.
  int size;
  int want;
  const char* stored;  // nullptr: the buffer is untouched
};

TEST(CmdlineGetValue, LastValueCutToBuffer) {
  // The return value is the full length of the value even when the copy is cut. For example, "a=9
  // a=12345" with size 3 stores "12" (size - 1 bytes plus the terminator) and returns 5, because a
  // later "a=" always wins. A bare "a" word carries no value. When nothing matches, the return is
  // -1, yet a positive size still receives an empty string.
  const value_case cases[] = {
      {"mem_encrypt=on", "mem_encrypt", 16, 2, "on"},
      {"mem_encrypt=on", "mem_encrypt", 2, 2, "o"},
      {"mem_encrypt=on", "mem_encrypt", 1, 2, ""},
      {"mem_encrypt=on", "mem_encrypt", 0, 2, nullptr},
      {"mem_encrypt=on", "mem_encrypt", -1, 2, nullptr},
      {"a=1 a=22", "a", 16, 2, "22"},
      {"a=22 b a", "a", 16, 2, "22"},
      {"a=12345 a=9", "a", 3, 1, "9"},
      {"a=9 a=12345", "a", 3, 5, "12"},
      {"mem_encrypt=", "mem_encrypt", 16, 0, ""},
      {"mem_encrypt", "mem_encrypt", 16, -1, ""},
      {"mem_encrypt=on", "mem_encrypt=on", 16, -1, ""},
      {"ab=1", "a", 16, -1, ""},
      {"ba=1", "a", 16, -1, ""},
      {"a=b=c", "a", 16, 3, "b=c"},
      {"a==1", "a=", 16, 1, "1"},
      {"a=xy\tz", "a", 16, 2, "xy"},
      {"x a=\xa0\xff y", "a", 16, 2, "\xa0\xff"},
      {"=abc d", "", 16, 3, "abc"},
      {"x=abc", "", 16, -1, ""},
      {"", "a", 16, -1, ""},
  };
  for (const value_case& c : cases) {
    std::string line = c.line;
    char buffer[16];
    // Filling with '#' makes any byte the call writes visible, including bytes past the size it
    // was given.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(cmdline_get_value(address_of(line.c_str()), c.option, buffer, c.size), c.want)
        << '"' << c.line << "\" / " << c.option << " size " << c.size;
    if (!c.stored) {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(16, '#')) << c.line;
      continue;
    }
    EXPECT_STREQ(buffer, c.stored) << c.line;
    // Bytes from index size onward must still be '#', so the copy never writes more than size
    // bytes, terminator included.
    for (int i = c.size; i < 16; ++i) EXPECT_EQ(buffer[i], '#') << c.line << " byte " << i;
  }
}

TEST(CmdlineGetValue, NoCommandLineLeavesBufferUntouched) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(cmdline_get_value(0, "a", buffer, 4), -1);
  EXPECT_EQ(std::string(buffer, 4), "####");
}

// The scan examines at most 0x10000 - (address & 15) bytes. Each line below
// fills exactly that many bytes, without a terminator, and ends at a guard
// page: reading one byte more would fault.
class ScanBoundTest : public testing::TestWithParam<u32> {
 protected:
  // For example, address low bits 5 give a bound of 0xfffb bytes.
  u32 bound() const { return 0x10000 - GetParam(); }
  // Filler word, a blank, then `tail` as the last bytes within the bound.
  std::string line_ending_with(const std::string& tail) const {
    // Filler, blank and tail add up to exactly bound bytes. With bound 0xfffb and tail "quiet",
    // that is 0xfff5 'x' bytes, one blank and 5 letters.
    return std::string(bound() - tail.size() - 1, 'x') + " " + tail;
  }
};

TEST_P(ScanBoundTest, WordEndingAtTheBoundIsNotAFlag) {
  guarded_bytes line(line_ending_with("quiet"));
  // Confirms that guarded_bytes placed the line at the requested low address bits, so bound()
  // matches the limit the scan computes.
  ASSERT_EQ(address_of(line.data()) & 15, GetParam());
  // The word fills the last bytes within the limit with no separator after it, so the scan never
  // sees it end and reports no match.
  EXPECT_EQ(cmdline_has_flag(address_of(line.data()), "quiet"), 0);
}

TEST_P(ScanBoundTest, BlankJustInsideTheBoundCompletesTheFlag) {
  guarded_bytes line(line_ending_with("quiet "));
  // "quiet " starts bound - 6 bytes into the line, which is 1-based position bound - 5.
  EXPECT_EQ(cmdline_has_flag(address_of(line.data()), "quiet"), static_cast<int>(bound() - 5));
}

TEST_P(ScanBoundTest, ValueEndsAtTheBound) {
  guarded_bytes line(line_ending_with("a=xyz"));
  char buffer[8];
  // A value is accepted when the limit cuts it off, unlike a flag: "xyz" still yields length 3.
  EXPECT_EQ(cmdline_get_value(address_of(line.data()), "a", buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "xyz");
}

INSTANTIATE_TEST_SUITE_P(AddressLowBits, ScanBoundTest, testing::Values(0u, 5u, 15u));

class BootCmdlineTest : public testing::Test {
 protected:
  // The wrappers find the block through the global param_block_ptr. TearDown clears it so that no
  // later test follows a pointer into a destroyed fixture.
  void SetUp() override { param_block_ptr = &block; }
  void TearDown() override { param_block_ptr = nullptr; }
  boot_params block{};
};

TEST_F(BootCmdlineTest, WithoutCommandLineEveryLookupFails) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(command_line_address(), 0u);
  EXPECT_EQ(boot_cmdline_flag("mem_encrypt=on"), -1);
  EXPECT_EQ(boot_cmdline_value("mem_encrypt", buffer, 4), -1);
  EXPECT_EQ(std::string(buffer, 4), "####");
}

TEST_F(BootCmdlineTest, ReadsTheBlocksCommandLineAtEachCall) {
  std::string first = "quiet mem_encrypt=on";
  std::string second = "mem_encrypt=off";
  char buffer[8];
  // The block is zeroed, so the command line exists only once cmd_line_ptr is set.
  block.hdr.cmd_line_ptr = address_of(first.c_str());
  EXPECT_EQ(command_line_address(), address_of(first.c_str()));
  EXPECT_EQ(boot_cmdline_flag("mem_encrypt=on"), 7);
  EXPECT_EQ(boot_cmdline_value("mem_encrypt", buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "on");
  // After the pointer moves, the same calls see only the new line, so nothing from the first line
  // is kept between calls.
  block.hdr.cmd_line_ptr = address_of(second.c_str());
  EXPECT_EQ(boot_cmdline_flag("mem_encrypt=on"), 0);
  EXPECT_EQ(boot_cmdline_flag("mem_encrypt=off"), 1);
  EXPECT_EQ(boot_cmdline_value("mem_encrypt", buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "off");
}

}  // namespace
