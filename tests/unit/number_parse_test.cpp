/*
 * Checks the number parsers in extract/number_parse.h against tables of text, base and expected
 * results. Prefix parsers take as many digits as the base allows, report through the end pointer
 * where they stopped, and wrap on overflow. Strict parsers must consume the whole text and return
 * a status. They write the result only on success. With base 0, a 0x or 0X prefix selects
 * hexadecimal, a leading 0 selects octal, and anything else is decimal.
 */
#include "extract/number_parse.h"

#include <gtest/gtest.h>

namespace {

struct prefix_case {
  const char* text;
  unsigned base;
  u64 want;
  size_t end;  // offset of the first byte not taken
};

TEST(UnsignedPrefix, ValueAndEndPosition) {
  // With base 0, "0x" and "0xg" stop after the 0 (end 1) because no hex digit follows, while base
  // 16 consumes the prefix itself (end 2). "09" is read as octal, so the 9 ends it.
  const prefix_case cases[] = {
      {"0x1f", 0, 31, 4}, {"0X1F", 0, 31, 4}, {"0x", 0, 0, 1}, {"0xg", 0, 0, 1},
      {"0755", 0, 493, 4}, {"09", 0, 0, 1}, {"FF", 0, 0, 0}, {"-1", 0, 0, 0},
      {"123abc", 0, 123, 3}, {"", 0, 0, 0}, {"0xg", 16, 0, 2}, {"ff", 16, 255, 2},
      {"0x1g", 16, 1, 3}, {"0X", 16, 0, 2}, {"777", 8, 511, 3}, {"78", 8, 7, 1},
      {"0x10", 10, 0, 1}, {"1012", 2, 5, 3}, {"zz", 16, 0, 0}, {"9\xb9", 10, 9, 1},
      {"18446744073709551616", 10, 0, 20},  // 2^64 wraps to 0
      {"18446744073709551615", 10, ~u64{0}, 20},
  };
  for (const prefix_case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_unsigned_prefix(c.text, &end, c.base), c.want) << c.text << " base " << c.base;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text << " base " << c.base;
  }
  // A null end pointer is allowed.
  EXPECT_EQ(parse_unsigned_prefix("42", nullptr, 0), 42u);
}

// "4294967295" gives -1 and "0x100000005" gives 5, because only the low 32 bits are kept. A lone
// "-" is still consumed (end 1), and only one minus is taken.
TEST(SignedPrefix, MinusNegatesLow32Bits) {
  const struct {
    const char* text;
    s32 want;
    size_t end;
  } cases[] = {
      {"-0x10", -16, 5}, {"-", 0, 1}, {"--1", 0, 1}, {"17,", 17, 2},
      {"-2147483648", INT32_MIN, 11}, {"4294967295", -1, 10}, {"0x100000005", 5, 11},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(parse_signed_prefix(c.text, &end, 0), c.want) << c.text;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
  }
}

TEST(DecimalPrefix, LeadingDecimalDigitsOnly) {
  EXPECT_EQ(parse_decimal_prefix("12ab"), 12u);
  // Neither a leading blank nor a plus sign is skipped, and "0x12" stops at the x.
  EXPECT_EQ(parse_decimal_prefix(" 12"), 0u);
  EXPECT_EQ(parse_decimal_prefix("+12"), 0u);
  EXPECT_EQ(parse_decimal_prefix("0x12"), 0u);
  EXPECT_EQ(parse_decimal_prefix("4294967297"), 1u);  // wraps modulo 2^32
}

// Pattern that only a successful strict parse may overwrite.
constexpr u64 UNTOUCHED = 0xa5a5a5a5a5a5a5a5;

struct strict_case {
  const char* text;
  unsigned base;
  int status;
  u64 want;  // stored value on success
};

// -34 marks overflow and -22 every other failure. Octal 1777777777777777777777 is 1 bit plus 21
// three-bit digits, 64 ones, so it fits, while 2000000000000000000000 is 2^64. One trailing
// newline is accepted, but a second one or a blank is not. A single plus is allowed, a minus
// never.
TEST(UnsignedStrict, WholeTextOrError) {
  const strict_case cases[] = {
      {"18446744073709551615", 10, 0, ~u64{0}},
      {"18446744073709551616", 10, -34, 0},
      {"99999999999999999999x", 10, -34, 0},  // overflow reported before trailing text
      {"0xffffffffffffffff", 0, 0, ~u64{0}},
      {"0x10000000000000000", 16, -34, 0},
      {"1777777777777777777777", 8, 0, ~u64{0}},
      {"2000000000000000000000", 8, -34, 0},
      {"12\n", 10, 0, 12},
      {"12\n\n", 10, -22, 0},
      {"12 ", 10, -22, 0},
      {"", 10, -22, 0},
      {"+", 10, -22, 0},
      {"-1", 10, -22, 0},
      {"++7", 10, -22, 0},
      {"+7", 10, 0, 7},
      {"\n", 10, -22, 0},
      {"0x", 16, -22, 0},
      {"0x", 0, -22, 0},
      {"0", 0, 0, 0},
      {"+0x1F\n", 0, 0, 31},
      {"010", 0, 0, 8},
  };
  for (const strict_case& c : cases) {
    u64 result = UNTOUCHED;
    EXPECT_EQ(parse_unsigned_strict(c.text, c.base, &result), c.status) << c.text;
    EXPECT_EQ(result, c.status == 0 ? c.want : UNTOUCHED) << c.text;
  }
}

TEST(Unsigned32Strict, RangeIs32Bits) {
  const strict_case cases[] = {
      {"4294967295", 10, 0, 0xffffffff},
      {"4294967296", 10, -34, 0},
      {"18446744073709551616", 10, -34, 0},
      {"x", 10, -22, 0},
      {"0x7b\n", 0, 0, 123},
  };
  for (const strict_case& c : cases) {
    u32 result = 0xa5a5a5a5;
    EXPECT_EQ(parse_unsigned32_strict(c.text, c.base, &result), c.status) << c.text;
    EXPECT_EQ(result, c.status == 0 ? static_cast<u32>(c.want) : 0xa5a5a5a5u) << c.text;
  }
}

}  // namespace
