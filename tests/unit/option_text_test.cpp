/*
 * Checks the option text helpers: splitting a command line into words with optional values and
 * quotes, finding whole elements in comma lists, and reading integers, integer lists and sizes
 * with suffixes. Each table compares the result and, where a pointer moves, how many bytes were
 * consumed.
 */
#include "uefi/option_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using word = std::pair<std::string, std::string>;  // value "<null>" when absent

// Splits a whole command line the way efi_scan_options walks it.
std::vector<word> split_all(std::string text) {
  // opt_split_next takes and returns char pointers, so the text is copied into a writable buffer
  // with a terminating NUL.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  std::vector<word> words;
  // The walk ends when the returned position is at the NUL. Trailing blanks, as in "d=  ", yield
  // no further word.
  for (char* p = skip_blanks(buffer.data()); *p;) {
    char* name;
    char* value;
    p = opt_split_next(p, &name, &value);
    words.emplace_back(name, value ? value : "<null>");
  }
  return words;
}

// The name ends at the first = after its first byte, so "=a=b" splits into "=a" and "b". A closing
// quote followed by text is kept, as in a="b c"d. Splitting works on single bytes, so 0xA0
// separates words even right after 0xC2.
TEST(OptSplitNext, WordsNamesValuesAndQuotes) {
  struct {
    std::string text;
    std::vector<word> words;
  } cases[] = {
      {"  a b=c\t d=  ", {{"a", "<null>"}, {"b", "c"}, {"d", ""}}},
      {"efi=\"debug,nochunk\" x", {{"efi", "debug,nochunk"}, {"x", "<null>"}}},
      {"\"efi=debug\" x", {{"efi", "debug"}, {"x", "<null>"}}},
      {"efi=\"debug, nochunk\"", {{"efi", "debug, nochunk"}}},
      {"a=\"b c\"d", {{"a", "b c\"d"}}},
      {"=a=b", {{"=a", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"\"a b\"", {{"a b", "<null>"}}},
      {"\"", {{"", "<null>"}}},
      {"a=\"", {{"a", ""}}},
      {"x\xA0y", {{"x", "<null>"}, {"y", "<null>"}}},
      {"\xC2\xA0z", {{"\xC2", "<null>"}, {"z", "<null>"}}},
      {"\"open quote words", {{"open quote words", "<null>"}}},
      {"\v\f\r", {}},
  };
  for (auto& c : cases) EXPECT_EQ(split_all(c.text), c.words) << c.text;
}

// "nova" and the "novamap" inside "novamapx" do not match, and empty elements are passed over.
TEST(OptListContains, MatchesWholeElementsOnly) {
  struct {
    const char* list;
    const char* item;
    bool found;
  } cases[] = {
      {"nochunk,novamap", "novamap", true}, {"nochunk,novamap", "nova", false},
      {",novamap", "novamap", true},        {"", "novamap", false},
      {"novamapx,a", "novamap", false},     {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
      {"a,,b", "b", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(opt_list_contains(c.list, c.item), c.found) << c.list << " / " << c.item;
}

// What follows the number picks the result. A comma is consumed (3 bytes for "12,3"), a dash is
// left in place (1 byte for "5-9"), and a lone "-" is consumed but gives OPT_INT_NONE.
TEST(OptTakeInt, ValueResultAndPosition) {
  struct {
    const char* text;
    int result;
    s32 value;
    int consumed;
  } cases[] = {
      {"12,3", OPT_INT_COMMA, 12, 3}, {"5-9", OPT_INT_RANGE, 5, 1}, {"-4", OPT_INT_LAST, -4, 2},
      {"abc", OPT_INT_NONE, 0, 0},    {"0x10", OPT_INT_LAST, 16, 4}, {"-", OPT_INT_NONE, 0, 1},
  };
  for (auto& c : cases) {
    const char* p = c.text;
    s32 value = 99;
    EXPECT_EQ(opt_take_int(&p, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
  }
  // An empty string and a null text pointer both give OPT_INT_NONE without writing the value.
  const char* empty = "";
  const char* none = nullptr;
  s32 untouched = 99;
  EXPECT_EQ(opt_take_int(&empty, &untouched), OPT_INT_NONE);
  EXPECT_EQ(opt_take_int(&none, &untouched), OPT_INT_NONE);
  EXPECT_EQ(untouched, 99);
  const char* p = "7";
  // A null value pointer is allowed.
  EXPECT_EQ(opt_take_int(&p, nullptr), OPT_INT_LAST);
}

// array[0] receives the count, and values go into array[1] up to array[capacity-1]; slots past
// that keep -1. With capacity 3, "1,2,3,4" stores 1 and 2 and stops after "1,2,", 4 bytes in.
TEST(OptTakeIntList, CountsAndFillsSlots) {
  struct {
    const char* text;
    s32 capacity;
    std::vector<s32> slots;  // array[0..capacity-1], or array[0] for capacity 0
    int consumed;
  } cases[] = {
      {"1-3,7", 10, {4, 1, 2, 3, 7, -1, -1, -1, -1, -1}, 5},
      {"5-3", 4, {0, 5, -1, -1}, 2},  // the position stays at the range end
      {"1,2,3", 0, {3}, 5},
      {"1-100", 4, {99, 1, 2, 3}, 2},  // 100 is never read as a number
      {"1,2,3,4", 3, {2, 1, 2}, 4},
      {"x", 3, {0, 0, -1}, 0},
      {"0-2000000000,5", 2, {2000000000, 0}, 2},
  };
  for (auto& c : cases) {
    std::vector<s32> array(c.slots.size(), -1);
    const char* end = opt_take_int_list(c.text, c.capacity, array.data());
    EXPECT_EQ(array, c.slots) << c.text;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
  }
}

// Suffixes shift by 10 (k) up to 60 (E) bits, so "16E" is 2^64 and wraps to 0. A letter that is no
// suffix, as in "2x", is not consumed, but a suffix with no digits before it is.
TEST(OptParseSize, SuffixesShiftAndMoveTheEnd) {
  struct {
    const char* text;
    u64 value;
    int consumed;
  } cases[] = {
      {"4k", 4096, 2},         {"0x10M", 16ull << 20, 5}, {"2x", 2, 1}, {"16E", 0, 3},
      {"3G", 3ull << 30, 2},   {"1t", 1ull << 40, 2},     {"1P", 1ull << 50, 2},
      {"7", 7, 1},             {"k", 0, 1},
  };
  for (auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(opt_parse_size(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
  }
  EXPECT_EQ(opt_parse_size("1m", nullptr), 1u << 20);
}

}  // namespace
