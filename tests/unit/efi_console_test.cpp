/*
 * Tests the console writer, which converts UTF-8 to UTF-16 and sends it to the firmware's text
 * output in chunks. Also tests efi_log, which filters messages by stub_loglevel, adds the "EFI
 * stub: " prefix to levelled messages and cuts long ones. Each test owns a fake firmware whose
 * recorded output calls are checked.
 */
#include "uefi/efi_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "uefi/efi_log.h"

namespace {

using fake_uefi::fake_firmware;
using units = std::u16string;

// Joins the units of every output call so that conversion can be checked apart from chunking.
units all_units(const fake_firmware& fw) {
  units joined;
  for (const units& call : fw.con_out_calls) joined += call;
  return joined;
}

TEST(EfiConsoleWrite, ConvertsUtf8AndKeepsInvalidBytesAsTheirValues) {
  // Each line feed gains a carriage return, even after an existing one, so "\r\n" becomes three
  // units. Any byte that does not start a valid, shortest-form, non-surrogate sequence up to
  // U+10FFFF is written as the unit of its own value. Each byte after it is then handled the same
  // way, so "\xE2\x82a" gives three units.
  struct {
    std::string text;
    units expected;
  } cases[] = {
      {"a\nb", u"a\r\nb"},
      {"\r\n", u"\r\r\n"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0x00E9, 0x20AC, 0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},                 // U+10FFFF
      {"\xC0\x80", {0x00C0, 0x0080}},                           // overlong
      {"\xE0\x9F\xBF", {0x00E0, 0x009F, 0x00BF}},               // overlong U+7FF
      {"\xED\xA0\x80", {0x00ED, 0x00A0, 0x0080}},               // surrogate
      {"\xF4\x90\x80\x80", {0x00F4, 0x0090, 0x0080, 0x0080}},   // above U+10FFFF
      {"\x80\xFF\xFE", {0x0080, 0x00FF, 0x00FE}},
      {"\xC3", {0x00C3}},
      {"\xE2\x82" "a", {0x00E2, 0x0082, 0x0061}},
      {"\xF8\x88\x80\x80\x80", {0x00F8, 0x0088, 0x0080, 0x0080, 0x0080}},
      {"\x01", {0x0001}},
  };
  for (auto& c : cases) {
    fake_firmware fw;
    efi_console_write(c.text.c_str());
    EXPECT_EQ(all_units(fw), c.expected) << c.text;
    EXPECT_EQ(fw.con_out_calls.size(), 1u) << c.text;
  }
}

TEST(EfiConsoleWrite, ChunksNeverSplitPairsOrLineEnds) {
  // A chunk normally closes at 126 units. A surrogate pair or CR LF that starts at unit 125 is
  // finished in the same call, which gives 127. 127 plain bytes still split into 126 and 1, and an
  // empty string makes no call.
  struct {
    std::string text;
    std::vector<size_t> call_sizes;
  } cases[] = {
      {std::string(130, 'a'), {126, 4}},
      {std::string(125, 'a') + "\nb", {127, 1}},
      {std::string(125, 'a') + "\xF0\x9F\x98\x80" "b", {127, 1}},
      {std::string(126, 'a'), {126}},
      {std::string(127, 'a'), {126, 1}},
      {"", {}},
  };
  for (auto& c : cases) {
    fake_firmware fw;
    efi_console_write(c.text.c_str());
    std::vector<size_t> sizes;
    for (const units& call : fw.con_out_calls) sizes.push_back(call.size());
    EXPECT_EQ(sizes, c.call_sizes) << c.text.size() << " bytes";
  }
  fake_firmware fw;
  efi_console_write((std::string(125, 'a') + "\nb").c_str());
  // The CR LF made from the line feed at byte 125 lands whole at the end of the first call.
  EXPECT_EQ(fw.con_out_calls[0].substr(125), u"\r\n");
}

TEST(EfiConsoleWrite, AFailingConsoleLosesTheTextSilently) {
  fake_firmware fw;
  fw.con_out_status = EFI_DEVICE_ERROR;
  // Both chunks of the 200 bytes, 126 and 74 units, are still sent after the first one fails.
  efi_console_write(std::string(200, 'a').c_str());
  EXPECT_EQ(fw.con_out_calls.size(), 2u);
}

class EfiLog : public ::testing::Test {
 protected:
  // Restores the global level so that later tests start from the default.
  void TearDown() override { stub_loglevel = STUB_LOGLEVEL_DEFAULT; }
  fake_firmware fw;
};

TEST_F(EfiLog, LevelsAgainstTheLogLevel) {
  // The return value counts the formatted text after the level marker, without the prefix or the
  // added CR, so "ERROR: bad 7\n" gives 13. At level 4, errors and unmarked text are shown, but
  // warnings and info are not. Continuation text is shown even at level 0, with no prefix. A
  // header followed by "8" is not a level, so it is printed raw with its header byte, 7 bytes in
  // all.
  struct {
    s32 loglevel;
    const char* message;
    std::string shown;
    int result;
  } cases[] = {
      {7, STUB_LOG_ERROR "ERROR: bad %d\n", "EFI stub: ERROR: bad 7\r\n", 13},
      {7, STUB_LOG_WARNING "WARNING: odd\n", "EFI stub: WARNING: odd\r\n", 13},
      {7, STUB_LOG_INFO "fine\n", "EFI stub: fine\r\n", 5},
      {7, STUB_LOG_HEADER "0" "zero", "EFI stub: zero", 4},
      {7, STUB_LOG_DEBUG "debug\n", "", 0},
      {4, STUB_LOG_ERROR "ERROR: e", "EFI stub: ERROR: e", 8},
      {4, STUB_LOG_WARNING "WARNING: w", "", 0},
      {4, STUB_LOG_INFO "i", "", 0},
      {4, "Available graphics modes are 0-%u\n", "Available graphics modes are 0-7\r\n", 33},
      {10, STUB_LOG_DEBUG "debug\n", "EFI stub: debug\r\n", 6},
      {7, STUB_LOG_CONTINUE "cont", "cont", 4},
      {0, STUB_LOG_CONTINUE "cont", "cont", 4},
      {7, STUB_LOG_HEADER "8" "eight", "\x01" "8eight", 7},
      {7, STUB_LOG_HEADER, "\x01", 1},
  };
  for (auto& c : cases) {
    fw.con_out_calls.clear();
    stub_loglevel = c.loglevel;
    // The extra 7 fills the %d and %u conversions and is ignored by messages that have none.
    EXPECT_EQ(efi_log(c.message, 7), c.result) << c.message + 1;
    EXPECT_EQ(fw.con_out_text(), c.shown) << c.message + 1;
  }
}

TEST_F(EfiLog, SuppressedMessagesMakeNoFirmwareCall) {
  efi_log(STUB_LOG_DEBUG "%s", "never read");
  EXPECT_TRUE(fw.con_out_calls.empty());
}

TEST_F(EfiLog, MessagesAbove255BytesAreCutAndMarked) {
  // A message may hold at most 255 bytes. A 256-byte message returns -1 and prints its first 255
  // bytes followed by the truncation marker. The "EFI stub: " prefix does not count toward the
  // 255.
  std::string exact(255, 'x');
  EXPECT_EQ(efi_log("%s", exact.c_str()), 255);
  EXPECT_EQ(fw.con_out_text(), exact);

  fw.con_out_calls.clear();
  std::string over(256, 'y');
  EXPECT_EQ(efi_log("%s", over.c_str()), -1);
  EXPECT_EQ(fw.con_out_text(), std::string(255, 'y') + "[Message truncated]\r\n");

  fw.con_out_calls.clear();
  std::string error_text(300, 'z');
  EXPECT_EQ(efi_log(STUB_LOG_ERROR "%s", error_text.c_str()), -1);
  EXPECT_EQ(fw.con_out_text(), "EFI stub: " + std::string(255, 'z') + "[Message truncated]\r\n");
}

}  // namespace
