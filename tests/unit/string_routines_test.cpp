/*
 * Checks the routines in extract/string_routines.h: comparison results, lengths, searching and the
 * 256-entry character class table. Each routine is called through the pointer returned by opaque.
 * guarded_bytes places text right before a guard page, so a read past the allowed bytes faults.
 */
#include "extract/string_routines.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/guarded_bytes.h"
#include "tests/support/opaque.h"

namespace {

using strchr_fn = const char*(const char*, int) noexcept;
using strstr_fn = const char*(const char*, const char*) noexcept;
auto* const call_strcmp = opaque(&strcmp);
auto* const call_strncmp = opaque(&strncmp);
auto* const call_strlen = opaque(&strlen);
auto* const call_strnlen = opaque(&strnlen);
// Spelling out the function type selects the const char overload of strchr and strstr.
strchr_fn* const call_strchr = opaque<strchr_fn>(&strchr);
strstr_fn* const call_strstr = opaque<strstr_fn>(&strstr);

struct compare_case {
  const char* a;
  const char* b;
  size_t n;       // for strncmp
  int want_cmp;   // strcmp
  int want_ncmp;  // strncmp with n
};

// strcmp returns the exact difference of the first unequal bytes taken as unsigned, e.g. 0xff -
// 0x01 = 254 and 0 - 'b' = -0x62. strncmp returns only -1, 0 or 1, and 0 when n is 0.
const compare_case COMPARE_CASES[] = {
    {"a", "ab", 10, -0x62, -1},
    {"b", "a", 1, 1, 1},
    {"\xff", "\x01", 1, 254, 1},
    {"\x01", "\xff", 1, -254, -1},
    {"\x80", "\x7f", 1, 1, 1},
    {"abc", "abd", 2, -1, 0},
    {"abc", "abd", 3, -1, -1},
    {"xyz", "abc", 0, 0x17, 0},
    {"ab", "ab", 10, 0, 0},
    {"", "", 5, 0, 0},
    {"ab\0x", "ab\0y", 4, 0, 0},  // nothing after an equal NUL is compared
};

TEST(StringCompare, ExactDifferenceAndSign) {
  for (const compare_case& c : COMPARE_CASES) {
    EXPECT_EQ(call_strcmp(c.a, c.b), c.want_cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(call_strncmp(c.a, c.b, c.n), c.want_ncmp) << c.a << " vs " << c.b << " n=" << c.n;
  }
}

TEST(StringLength, StrlenAndBoundedStrnlen) {
  EXPECT_EQ(call_strlen(""), 0u);
  EXPECT_EQ(call_strlen("abc"), 3u);
  // High bytes count like any other.
  EXPECT_EQ(call_strlen("\xa0\xff"), 2u);
  EXPECT_EQ(call_strnlen("abc", 2), 2u);
  EXPECT_EQ(call_strnlen("abc", 3), 3u);
  EXPECT_EQ(call_strnlen("abc", 10), 3u);
  // No byte at or beyond s + max is read: these bytes end at a guard page.
  guarded_bytes unterminated("xyz");
  EXPECT_EQ(call_strnlen(unterminated.data(), 3), 3u);
  // With a bound of 0 nothing is read, so a null pointer is allowed.
  EXPECT_EQ(call_strnlen(nullptr, 0), 0u);
}

struct search_case {
  const char* haystack;
  const char* needle;
  int want;  // offset of the match, -1 for null
};

// An empty needle matches at offset 0, even in an empty haystack.
TEST(StringSearch, StrstrFindsFirstOccurrence) {
  const search_case cases[] = {
      {"abc", "", 0}, {"", "", 0}, {"", "a", -1}, {"ab", "abc", -1}, {"aab", "ab", 1},
      {"abab", "ab", 0}, {"xxabc", "abc", 2}, {"abcab", "ba", -1}, {"ab\xff", "\xff", 2},
  };
  for (const search_case& c : cases) {
    const char* found = call_strstr(c.haystack, c.needle);
    EXPECT_EQ(found ? found - c.haystack : -1, c.want) << c.haystack << " / " << c.needle;
    // Nothing past the haystack's terminator is read.
    guarded_bytes haystack(std::string_view(c.haystack, strlen(c.haystack) + 1));
    found = call_strstr(haystack.data(), c.needle);
    EXPECT_EQ(found ? found - haystack.data() : -1, c.want) << c.haystack << " / " << c.needle;
  }
}

TEST(StringSearch, StrchrUsesLowByteAndFindsTerminator) {
  const char* s = "abc\xe9";
  EXPECT_EQ(call_strchr(s, 0), s + 4);
  EXPECT_EQ(call_strchr(s, 'b'), s + 1);
  EXPECT_EQ(call_strchr(s, 'd'), nullptr);
  // Only the low byte of the int is searched for, so 0x100 + 'c' finds the c. 0xe9 finds its byte
  // even where char is signed.
  EXPECT_EQ(call_strchr(s, 0x100 + 'c'), s + 2);
  EXPECT_EQ(call_strchr(s, 0xe9), s + 3);
  char writable[] = "xy";
  char* hit = strchr(writable, 'y');  // the non-const form keeps the pointer writable
  EXPECT_EQ(hit, writable + 1);
}

// Independent statement of the class table, byte by byte.
u8 expected_class(unsigned b) {
  // The order of the tests matters. Tab to carriage return comes before the control range, hex
  // letters before other letters, and 0xa0 before the 0xa0 to 0xbf range. 0xd7 and 0xf7 come
  // before the 0xc0 to 0xff ranges, and 0xdf falls through to the last return.
  if (b >= 0x09 && b <= 0x0d) return 0x28;
  if (b < 0x20 || b == 0x7f) return 0x08;
  if (b == 0x20 || b == 0xa0) return 0xa0;
  if (b >= '0' && b <= '9') return 0x04;
  if (b >= 'A' && b <= 'F') return 0x41;
  if (b >= 'a' && b <= 'f') return 0x42;
  if (b >= 'A' && b <= 'Z') return 0x01;
  if (b >= 'a' && b <= 'z') return 0x02;
  if (b < 0x80) return 0x10;
  if (b < 0xa0) return 0x00;
  if (b < 0xc0 || b == 0xd7 || b == 0xf7) return 0x10;
  if (b < 0xdf) return 0x01;
  return 0x02;
}

TEST(Ctype, EveryByteHasItsClass) {
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(ctype_table[static_cast<u8>(b)], expected_class(b)) << std::hex << b;
}

TEST(Ctype, WhiteSpaceIsTabToCarriageReturnBlankAndNoBreakSpace) {
  std::string spaces;
  // Each byte is passed as char, which is negative from 0x80 up where char is signed.
  for (unsigned b = 0; b < 256; ++b)
    if (ctype_is_space(static_cast<char>(b))) spaces += static_cast<char>(b);
  EXPECT_EQ(spaces, "\t\n\v\f\r \xa0");
  EXPECT_EQ(ctype_table[0x85], 0);
}

}  // namespace
