/*
 * Tests efi_build_command_line, which turns an image's UTF-16 LoadOptions into a new pool buffer
 * of UTF-8 text, and efi_unwrap_load_option, which spots options that hold a whole load-option
 * record. The fixture places bytes in a loaded-image structure, calls the builder and checks the
 * returned buffer against the fake firmware's live pool: its size must equal the reported size,
 * and its type must be EfiLoaderData. The cases cover decoding and cutting at a NUL or line feed,
 * the length limit and its console error, measurement through a fake TCG2 protocol, allocation
 * failure, and which record layouts are accepted for unwrapping.
 */
#include "uefi/efi_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "uefi/types/tcg2.h"

namespace {

using fake_uefi::fake_firmware;
using bytes = std::vector<u8>;

// Writes each UTF-16 unit low byte first, which gives the little-endian layout that the firmware
// hands over.
bytes utf16(const std::u16string& text) {
  bytes b;
  for (char16_t unit : text) {
    b.push_back(u8(unit));
    b.push_back(u8(unit >> 8));
  }
  return b;
}

bytes repeat(const std::u16string& part, int times) {
  std::u16string text;
  for (int i = 0; i < times; ++i) text += part;
  return utf16(text);
}

// Takes a by value so the joined result can be built in place and returned.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Attributes, FilePathListLength, Description "X", the end node, OptionalData.
bytes load_option(u32 attributes, u16 file_path_list_length, const bytes& nodes,
                  const bytes& optional_data) {
  // The multi-byte fields are written little-endian, and Description is the single unit "X"
  // followed by its terminating 0 unit.
  bytes b = {u8(attributes), u8(attributes >> 8), u8(attributes >> 16), u8(attributes >> 24),
             u8(file_path_list_length), u8(file_path_list_length >> 8)};
  return b + utf16(u"X") + bytes{0, 0} + nodes + optional_data;
}
// This node closes the device path list. Its length of 4 covers only its own header, so a
// FilePathListLength of 4 means the list holds nothing else.
const bytes end_node = {0x7F, 0xFF, 4, 0};

class EfiBuildCommandLine : public ::testing::Test {
 protected:
  // Clears the flags that record whether the unwrap warnings were printed, so the first unwrap in
  // each test warns again.
  void SetUp() override { load_option_warned = optional_data_warned = false; }
  void TearDown() override { load_option_warned = optional_data_warned = false; }

  // Builds from options exactly `options.size()` bytes long (size may be
  // given smaller); returns the command line bytes and checks the size.
  std::string build(const bytes& options, int size = -1) {
    // The input is copied so LoadOptions stays valid during the call, and an empty input is handed
    // over as a null pointer.
    storage = options;
    image.LoadOptions = storage.empty() ? nullptr : storage.data();
    image.LoadOptionsSize = size < 0 ? storage.size() : size;
    u32 buffer_size = 0;
    char* line = efi_build_command_line(&image, &buffer_size);
    if (!line) return "<null>";
    std::string text(line);
    // The returned line must be a live pool block whose size matches buffer_size, which is the
    // line's length plus its NUL.
    EXPECT_EQ(fw.live_pool.at(line).size, buffer_size);
    EXPECT_EQ(fw.live_pool.at(line).type, EfiLoaderData);
    last_size = buffer_size;
    return text;
  }

  fake_firmware fw;
  efi_loaded_image_protocol image{};
  bytes storage;
  u32 last_size = 0;
};

TEST_F(EfiBuildCommandLine, TextUpToItsEndNulOrLineFeed) {
  struct {
    bytes options;
    std::string line;
    u32 size;
  } cases[] = {
      {utf16(u"a b") + bytes{0, 0}, "a b", 4},
      {utf16(u"a b"), "a b", 4},
      {utf16(u"abc\ndef"), "abc", 4},
      {{}, "", 1},
      {utf16(u"q"), "", 1},  // LoadOptionsSize 1 below: no whole unit
      {utf16(u"ab") + bytes{'c'}, "ab", 3},
      {utf16(u"a\t\v\f\rb"), "a\t\v\f\rb", 7},
      {utf16({0x61, 0x62, 0xDC00, 0x63, 0x64}), "ab\xEF\xBF\xBD" "cd", 8},
      {utf16({0x61, 0x62, 0xD83D, 0xDE00, 0x63, 0x64}), "ab\xF0\x9F\x98\x80" "cd", 9},
      {utf16({0x61, 0xD83D}), "a", 2},
      {utf16({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC", 6},
      // A lone high surrogate that is not the options' last unit is counted
      // as U+FFFD and must be written as one, also as the last counted unit.
      {utf16({0x61, 0xD800, 0}), "a\xEF\xBF\xBD", 5},
      {utf16({0x61, 0xD800, 0x0A, 0x62}), "a\xEF\xBF\xBD", 5},
      {utf16({0x61, 0xD800, 0x62}), "a\xEF\xBF\xBD" "b", 6},
  };
  // Each expected size is the UTF-8 length plus the NUL. A lone 0xDC00 becomes the three-byte
  // U+FFFD, so "ab" + 3 + "cd" + 1 gives 8. A valid pair becomes four bytes, which gives 9. A high
  // surrogate that is the final unit is dropped, which leaves "a" and a size of 2.
  int index = 0;
  for (auto& c : cases) {
    // The fifth case (index 4) gets a LoadOptionsSize of 1, which is half a unit, so nothing is
    // decoded.
    int size = index++ == 4 ? 1 : -1;
    EXPECT_EQ(build(c.options, size), c.line) << index;
    EXPECT_EQ(last_size, c.size) << index;
  }
  // None of these inputs is long enough to make the builder print anything.
  EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(EfiBuildCommandLine, LongTextIsCutAtTheLastBlankOutsideQuotes) {
  const std::string message = "EFI stub: ERROR: Command line is too long: truncated to ";
  // The limit is 2047 bytes of UTF-8 before the NUL. 2047 units fit untouched, 2048 with no blank
  // leave nothing, and a longer line is cut at its last blank within the limit. With "abcdefghi "
  // repeated, the blanks fall at bytes 9, 19 and so on up to 2039, and the next one is at 2049, so
  // 2039 bytes remain. 682 euro signs make 2046 bytes, which shows the limit counts bytes, not
  // units. A blank inside an open quote is not a cut point, so only "x" is kept.
  struct {
    bytes options;
    std::string line;
    std::string printed;
  } cases[] = {
      {repeat(u"a", 3000), "", message + "0 bytes\r\n"},
      {repeat(u"a", 2047), std::string(2047, 'a'), ""},
      {repeat(u"a", 2048), "", message + "0 bytes\r\n"},
      {repeat(u"a", 2047) + utf16(u" b"), std::string(2047, 'a'), message + "2047 bytes\r\n"},
      {repeat(u"abcdefghi ", 300),
       [] { std::string s; for (int i = 0; i < 204; ++i) s += "abcdefghi "; s.pop_back(); return s; }(),
       message + "2039 bytes\r\n"},
      {utf16(u"x \"") + repeat(u"a ", 1400) + utf16(u"\""), "x", message + "1 bytes\r\n"},
      {repeat(u"\u20AC", 682) + utf16(u" ") + repeat(u"\u20AC", 2),
       [] { std::string s; for (int i = 0; i < 682; ++i) s += "\xE2\x82\xAC"; return s; }(),
       message + "2046 bytes\r\n"},
  };
  for (auto& c : cases) {
    fw.con_out_calls.clear();
    std::string line = build(c.options);
    EXPECT_EQ(line, c.line) << c.options.size();
    // Even a cut line gets a buffer sized to the text it keeps, plus its NUL.
    EXPECT_EQ(last_size, c.line.size() + 1);
    EXPECT_EQ(fw.con_out_text(), c.printed) << c.options.size();
  }
}

TEST_F(EfiBuildCommandLine, MeasuresTheOptionsAsHandedOver) {
  fake_uefi::fake_tcg2 tcg2;
  // When a TCG2 protocol is present, the builder hashes and logs the options.
  fw.install_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2.protocol);
  bytes wrapped = load_option(1, 4, end_node, utf16(u"q u"));
  EXPECT_EQ(build(wrapped), "q u");
  EXPECT_EQ(build({}), "");
  ASSERT_EQ(tcg2.hash_log_extend_calls.size(), 1u);
  // The measured bytes are the whole record as it was handed over, not the OptionalData that
  // becomes the line. The empty second build adds no measurement.
  EXPECT_EQ(tcg2.hash_log_extend_calls[0].data, wrapped);
  EXPECT_EQ(tcg2.hash_log_extend_calls[0].data_to_hash_len, wrapped.size());
  EXPECT_EQ(fw.live_pool_count(), 2u);  // the two command lines, never freed
}

TEST_F(EfiBuildCommandLine, PoolFailureGivesNull) {
  // The first AllocatePool call fails, so the builder returns null without printing anything.
  fw.fail_call("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(build(utf16(u"a")), "<null>");
  EXPECT_EQ(fw.con_out_text(), "");
}

TEST_F(EfiBuildCommandLine, LoadOptionRecordsGiveTheirOptionalData) {
  const std::string warnings =
      "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION descriptor\r\n"
      "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n";
  EXPECT_EQ(build(load_option(1, 4, end_node, utf16(u"q u"))), "q u");
  EXPECT_EQ(fw.con_out_text(), warnings);
  fw.con_out_calls.clear();
  // A second unwrap in the same test stays quiet, because the warning flags are reset only in
  // SetUp and TearDown.
  EXPECT_EQ(build(load_option(1, 4, end_node, utf16(u"again"))), "again");
  EXPECT_EQ(fw.con_out_text(), "");

  // A rejected record is read as plain UTF-16. Attributes 1 or 2 give the unit 0x0001 or 0x0002
  // followed by a 0 unit, hence "\x01" or "\x02". Attributes 1 and 0x1F09 are accepted, but 2 is
  // not. FilePathListLength must match the nodes walked. A node shorter than its 4-byte header,
  // longer than the list, or cut off is refused. A node of type 0x7F with subtype 0x01 does not
  // end the walk.
  struct {
    bytes options;
    std::string line;
  } cases[] = {
      {load_option(2, 4, end_node, utf16(u"q u")), "\x02"},
      {load_option(1, 6, end_node, utf16(u"q u")), "\x01"},
      {load_option(1, 4, end_node, {}), ""},
      {load_option(0x1F09, 4, end_node, utf16(u"ok")), "ok"},
      {load_option(1, 8, bytes{4, 1, 4, 0} + end_node, utf16(u"ok")), "ok"},
      {load_option(1, 8, bytes{0x7F, 0x01, 4, 0} + end_node, utf16(u"ok")), "ok"},
      // A node of odd length puts the optional data at an odd address.
      {load_option(1, 9, bytes{4, 4, 5, 0, '/'} + end_node, utf16({0x61, 0xD83D, 0xDE00})),
       "a\xF0\x9F\x98\x80"},
      {load_option(1, 4, bytes{0xFF, 0xFF, 4, 0}, utf16(u"ok")), "ok"},
      {load_option(1, 4, bytes{0x7F, 0xFF, 3, 0}, utf16(u"q")), "\x01"},
      {load_option(1, 4, bytes{0x7F, 0xFF, 9, 0}, {}), "\x01"},
      {load_option(1, 4, bytes{0x7F, 0xFF}, {}), "\x01"},
      {bytes{1, 0, 0, 0, 4, 0, 'X', 0}, "\x01"},  // Description without its 0 unit
      {bytes{1, 0, 0, 0, 4}, "\x01"},
  };
  for (auto& c : cases) EXPECT_EQ(build(c.options), c.line) << c.options.size();
}

// Options that are null or are not a record leave both the pointer and the size as they were.
TEST(EfiUnwrapLoadOption, LeavesOtherBytesAlone) {
  u32 size = 0;
  const void* options = nullptr;
  efi_unwrap_load_option(&options, &size);
  EXPECT_EQ(options, nullptr);
  const u8 text[] = {'a', 0, 'b', 0, 0, 0};
  options = text;
  size = sizeof text;
  efi_unwrap_load_option(&options, &size);
  EXPECT_EQ(options, text);
  EXPECT_EQ(size, sizeof text);
}

}  // namespace
