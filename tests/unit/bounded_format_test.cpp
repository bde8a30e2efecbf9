/*
 * Tests format_bounded, a printf-like formatter that stores at most size bytes and returns the
 * full length it would have produced, along with its helpers fmt_read_count, fmt_dec4_step and
 * fmt_dec4. fmt formats into a 512-byte buffer and keeps exactly as many bytes as the result
 * names. This lets check_rows compare both the stored text and the returned length against one
 * expected string. Tables cover flags, width and precision, length qualifiers, zero and alternate
 * forms, strings, characters and UTF-16 input, conversions that end formatting, and truncation
 * into small buffers guarded on both sides.
 */
#include "extract/bounded_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct formatted {
  std::string format;
  std::string output;  // the stored bytes, embedded NULs included
  int result;
};

// Formats into a roomy buffer and keeps exactly the bytes the result names.
template <class... A>
formatted fmt(const char* format, A... args) {
  char buffer[512];
  int n = format_bounded(buffer, sizeof buffer, format, args...);
  // A negative result, or one of 512 or more, keeps no bytes, so such a row fails on its text
  // without reading past the buffer.
  return {format, std::string(buffer, n >= 0 && n < 512 ? n : 0), n};
}

struct row {
  formatted got;
  std::string expected;
};

void check_rows(const std::vector<row>& rows) {
  for (const row& r : rows) {
    EXPECT_EQ(r.got.output, r.expected) << "format \"" << r.got.format << "\"";
    // The result must equal the expected length, so a row such as "%.0d" with 0 also checks that
    // empty output returns 0.
    EXPECT_EQ(r.got.result, int(r.expected.size())) << "format \"" << r.got.format << "\"";
  }
}

TEST(BoundedFormat, SignedDecimalWithWidthPrecisionAndFlags) {
  // "%08.3d" pads with spaces because a precision turns off zero fill, while a precision of -1
  // through * counts as none, so "%05.*d" zero-fills again. A negative * width left-justifies, and
  // '+' wins over ' '. "%+.0d" with 0 leaves only the sign. Sign and '#' flags change nothing for
  // %u, and '#' changes nothing for %d.
  check_rows({
      {fmt("%d", -42), "-42"},
      {fmt("%5d", -42), "  -42"},
      {fmt("%05d", -42), "-0042"},
      {fmt("%-5d|", -42), "-42  |"},
      {fmt("%.5d", -42), "-00042"},
      {fmt("%08.3d", 42), "     042"},
      {fmt("%-05d|", 42), "42   |"},
      {fmt("%05.*d", -1, 42), "00042"},
      {fmt("%*d|", -5, 42), "42   |"},
      {fmt("%+d", 5), "+5"},
      {fmt("% d", 5), " 5"},
      {fmt("%+ d", 5), "+5"},
      {fmt("% 05d", 42), " 0042"},
      {fmt("%+.0d", 0), "+"},
      {fmt("%i", 7), "7"},
      {fmt("%+u", 5u), "5"},
      {fmt("% u", 5u), "5"},
      {fmt("%#u", 5u), "5"},
      {fmt("%#d", 5), "5"},
      {fmt("%d", INT32_MIN), "-2147483648"},
  });
}

TEST(BoundedFormat, QualifiersSelectTheArgumentWidth) {
  // Here l takes a 32-bit argument, so 0xFFFFFFFF prints as -1. ll takes 64 bits and the next
  // argument is read after it. h and hh cut the value to 16 or 8 bits before the sign is taken:
  // 0x18000 keeps 0x8000, which is -32768.
  check_rows({
      {fmt("%ld", 0xFFFFFFFFu), "-1"},
      {fmt("%lu", 0xFFFFFFFFu), "4294967295"},
      {fmt("%llu", ~0ull), "18446744073709551615"},
      {fmt("%lld", INT64_MIN), "-9223372036854775808"},
      {fmt("%llo", ~0ull), "1777777777777777777777"},
      {fmt("%llx", 0x123456789abcdef0ull), "123456789abcdef0"},
      {fmt("%llu|%d", 10000000000ull, 7), "10000000000|7"},
      {fmt("%hd", 0x18000), "-32768"},
      {fmt("%hhd", 0x80), "-128"},
      {fmt("%hhu", 0x1FF), "255"},
      {fmt("%hx", 0x12345), "2345"},
      {fmt("%.0hhu", 0), ""},
      {fmt("%.0hhu", 24), "24"},
  });
}

TEST(BoundedFormat, DecimalGroupsCarryAcrossAllPowersOfTen) {
  // Every boundary of the base-10000 groups and the largest carries.
  u64 value = 1;
  // value runs 1, 10, up to 10^18. Each step checks the power itself and the all-nines value just
  // below it. For one digit, value - 1 + 1 checks 1 again instead of 0.
  for (int digits = 1; digits <= 19; ++digits, value *= 10) {
    EXPECT_EQ(fmt("%llu", value).output, std::to_string(value));
    EXPECT_EQ(fmt("%llu", value - 1 + (digits == 1)).output,
              std::to_string(value - 1 + (digits == 1)));
  }
  // Values at 16-bit boundaries and with mixed halves, plus 2^63 and the largest value but one.
  for (u64 v : {0xFFFFull, 0x10000ull, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFull,
                0x1000000000000ull, 0xFFFF0000FFFF0000ull, 0x0000FFFF0000FFFFull,
                0x8000000000000000ull, ~0ull - 1})
    EXPECT_EQ(fmt("%llu", v).output, std::to_string(v)) << std::hex << v;
}

TEST(BoundedFormat, ZeroAndAlternateForms) {
  // With precision 0, a value of 0 prints nothing. "#o" still keeps a single 0, while "#x" drops
  // the 0x prefix as well. With zero fill, the 0x prefix counts inside the width. %p prints at
  // least eight hex digits and '#' adds 0x; ll does not change %p, and the extra 99 does not
  // appear.
  check_rows({
      {fmt("%u", 0u), "0"},
      {fmt("%.0u", 0u), ""},
      {fmt("%.0d", 0), ""},
      {fmt("%.d", 0), ""},
      {fmt("%.x", 0u), ""},
      {fmt("%#o", 8u), "010"},
      {fmt("%o", 8u), "10"},
      {fmt("%#.0o", 0u), "0"},
      {fmt("%#x", 255u), "0xff"},
      {fmt("%#X", 255u), "0XFF"},
      {fmt("%X", 0xabcdefu), "ABCDEF"},
      {fmt("%#x", 0u), "0x0"},
      {fmt("%#.0x", 0u), ""},
      {fmt("%#010x", 255u), "0x000000ff"},
      {fmt("%#5x", 255u), " 0xff"},
      {fmt("%10.4x", 0xABu), "      00ab"},
      {fmt("%08lx", 0x1000u), "00001000"},
      {fmt("%p", reinterpret_cast<void*>(0x1234)), "00001234"},
      {fmt("%#p", reinterpret_cast<void*>(0x1234)), "0x00001234"},
      {fmt("%012p", reinterpret_cast<void*>(0x1234)), "000000001234"},
      {fmt("%llp", reinterpret_cast<void*>(0x1234), 99), "00001234"},
  });
}

TEST(BoundedFormat, CharactersAndStrings) {
  const char* no_text = nullptr;
  // A null %s prints "(null)" only when the precision allows all six bytes, and otherwise prints
  // nothing. The 0 flag pads strings with spaces. '+', '#' and precision do not change %c, and %c
  // of 0 stores one NUL byte that the result counts. hh on %s is ignored.
  check_rows({
      {fmt("%s", no_text), "(null)"},
      {fmt("%.3s", no_text), ""},
      {fmt("%.6s", no_text), "(null)"},
      {fmt("%.2s", "abc"), "ab"},
      {fmt("%05s", "ab"), "   ab"},
      {fmt("%5.2s", "abc"), "   ab"},
      {fmt("%-4s|", "ab"), "ab  |"},
      {fmt("%.*s", 1, "abc"), "a"},
      {fmt("%#s", "ab"), "ab"},
      {fmt("%+c", 'A'), "A"},
      {fmt("%#c", 'A'), "A"},
      {fmt("%3c", 'A'), "  A"},
      {fmt("%-3c|", 'A'), "A  |"},
      {fmt("%.0c", 'A'), "A"},
      {fmt("%c", 0), std::string(1, '\0')},
      {fmt("%hhs", "ab"), "ab"},
      {fmt("100%%"), "100%"},
  });
}

TEST(BoundedFormat, UnknownConversionsEndTheFormatting) {
  // Output ends at a conversion the formatter does not accept, and the rest of the format is
  // dropped. The rows use %5%, a trailing %, %f, L, z, n, and a qualifier with no conversion.
  check_rows({
      {fmt("ab%5%cd"), "ab"},
      {fmt("abc%"), "abc"},
      {fmt("x%fy", 1.0), "x"},
      {fmt("x%Ldy", 1), "x"},
      {fmt("x%zu", 1), "x"},
      {fmt("x%n", 1), "x"},
      {fmt("%h"), ""},
      {fmt("%ll"), ""},
  });
}

TEST(BoundedFormat, Utf16TextBecomesWholeUtf8Sequences) {
  const char16_t mixed[] = {0x61, 0xE9, 0x20AC, 0};
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  const char16_t lone_high[] = {0xD800, 0x61, 0};
  const char16_t lone_low[] = {0xDC00, 0};
  const char16_t* no_text = nullptr;
  // Firmware text can start at an odd address: "a", U+1F600 as a pair, "b".
  alignas(2) const u8 odd_storage[] = {0, 0x61, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x62, 0, 0, 0};
  const char16_t* odd = reinterpret_cast<const char16_t*>(odd_storage + 1);
  // For %ls the precision counts output bytes, and a sequence that would not fit whole is left
  // out: in "%.4ls", 'a' and é take 3 bytes, so the 3-byte euro is dropped. A surrogate pair
  // becomes one 4-byte sequence, a lone surrogate becomes U+FFFD, and %lc of 0 writes nothing.
  check_rows({
      {fmt("%ls", mixed), "a\xC3\xA9\xE2\x82\xAC"},
      {fmt("%.3ls", mixed), "a\xC3\xA9"},
      {fmt("%.4ls", mixed), "a\xC3\xA9"},
      {fmt("%.6ls", mixed), "a\xC3\xA9\xE2\x82\xAC"},
      {fmt("%ls", pair), "\xF0\x9F\x98\x80"},
      {fmt("%.3ls", pair), ""},
      {fmt("%ls", lone_high), "\xEF\xBF\xBD" "a"},
      {fmt("%.4ls", lone_high), "\xEF\xBF\xBD" "a"},
      {fmt("%.3ls", lone_high), "\xEF\xBF\xBD"},
      {fmt("%ls", lone_low), "\xEF\xBF\xBD"},
      {fmt("%8ls|", mixed), "  a\xC3\xA9\xE2\x82\xAC|"},
      {fmt("%ls", no_text), "(null)"},
      {fmt("%.2ls", no_text), ""},
      {fmt("%ls", odd), "a\xF0\x9F\x98\x80" "b"},
      {fmt("%.5ls", odd), "a\xF0\x9F\x98\x80"},
      {fmt("%.4ls", odd), "a"},
      {fmt("%lc", 0x41), "A"},
      {fmt("%lc", 0xD800), "\xEF\xBF\xBD"},
      {fmt("%lc", 0x7FF), "\xDF\xBF"},
      {fmt("%lc", 0), ""},
      {fmt("%3lc", 0x41), "  A"},
      {fmt("%.0lc", 0x41), "A"},
  });
}

// The exact bytes of a small buffer; bytes past size must stay untouched.
struct bounded_case {
  u32 size;
  std::vector<u8> stored;  // the first size bytes after the call
  int result;
};

// The result is the untruncated length in every row. Size 0 stores nothing, and otherwise the last
// stored byte is 0. A UTF-8 sequence is stored whole or not at all. With "euro into 4", 'a' is
// followed by a NUL, byte 2 keeps its 0xA5 and byte 3 holds the final 0.
TEST(BoundedFormat, NeverWritesPastSizeAndReturnsTheFullLength) {
  const char16_t euro_after_a[] = {0x61, 0x20AC, 0};
  struct {
    const char* name;
    u32 size;
    std::function<int(char*, u32)> run;
    std::vector<u8> stored;
    int result;
  } cases[] = {
      {"abcdef into 4", 4, [](char* b, u32 n) { return format_bounded(b, n, "abcdef"); },
       {'a', 'b', 'c', 0}, 6},
      {"abcdef into 1", 1, [](char* b, u32 n) { return format_bounded(b, n, "abcdef"); },
       {0}, 6},
      {"abcdef into 0", 0, [](char* b, u32 n) { return format_bounded(b, n, "abcdef"); },
       {}, 6},
      {"fits exactly", 4, [](char* b, u32 n) { return format_bounded(b, n, "abc"); },
       {'a', 'b', 'c', 0}, 3},
      {"euro into 3", 3, [&](char* b, u32 n) { return format_bounded(b, n, "%ls", euro_after_a); },
       {'a', 0, 0}, 4},
      {"euro into 5", 5, [&](char* b, u32 n) { return format_bounded(b, n, "%ls", euro_after_a); },
       {'a', 0xE2, 0x82, 0xAC, 0}, 4},
      {"euro into 4", 4, [&](char* b, u32 n) { return format_bounded(b, n, "%ls", euro_after_a); },
       {'a', 0, 0xA5, 0}, 4},
      {"wide field into 4", 4, [](char* b, u32 n) { return format_bounded(b, n, "%100d", 1); },
       {' ', ' ', ' ', 0}, 100},
      {"zeros into 4", 4, [](char* b, u32 n) { return format_bounded(b, n, "%.50u", 1u); },
       {'0', '0', '0', 0}, 50},
      // Two widest fields and a sequence run the output past 2^32; the
      // length stops at the largest int instead of wrapping.
      {"output past 2^32", 16,
       [](char* b, u32 n) { return format_bounded(b, n, "%*c%*c%lc", 0x7FFFFFFF, 'a', 0x7FFFFFFF, 'b', 0x20AC); },
       {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0}, 0x7FFFFFFF},
  };
  constexpr u32 BEFORE = 8;  // guard bytes in front of the buffer
  // Each case fills all 24 bytes with 0xA5 and formats into the 16 bytes after the 8 guard bytes.
  // It then checks the first size bytes and that every other byte, in front and behind, is still
  // 0xA5.
  for (auto& c : cases) {
    u8 area[BEFORE + 16];
    memset(area, 0xA5, sizeof area);
    u8* buffer = area + BEFORE;
    int result = c.run(reinterpret_cast<char*>(buffer), c.size);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(std::vector<u8>(buffer, buffer + c.size), c.stored) << c.name;
    for (u32 i = 0; i < sizeof area; ++i) {
      if (i >= BEFORE && i < BEFORE + c.size) continue;
      EXPECT_EQ(area[i], 0xA5) << c.name << " area byte " << i;
    }
  }
}

// A digit run is read as the number and the cursor moves past it. '*' takes the next int argument,
// here -7, and consumes one character. Anything else gives 0 and consumes nothing.
TEST(BoundedFormat, ReadCountTakesDigitsOrAStarArgument) {
  struct {
    const char* text;
    int value;
    int consumed;
  } cases[] = {{"123x", 123, 3}, {"x", 0, 0}, {"0", 0, 1}, {"*x", -7, 1}};
  for (auto& c : cases) {
    // A variadic lambda lets the test hand fmt_read_count a real va_list holding -7.
    auto read = [&](const char** cursor, ...) {
      va_list args;
      va_start(args, cursor);
      int v = fmt_read_count(cursor, &args);
      va_end(args);
      return v;
    };
    const char* cursor = c.text;
    EXPECT_EQ(read(&cursor, -7), c.value) << c.text;
    EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
  }
}

// fmt_dec4_step writes the four lowest decimal digits of v into the four bytes ending at the given
// pointer and returns v / 10000. The loop checks values below 1128869999 in steps of 9973.
// fmt_dec4 writes four digits with leading zeros.
TEST(BoundedFormat, DecimalStepsAreExactOverTheirWholeRange) {
  char digits[5] = {};
  EXPECT_EQ(fmt_dec4_step(digits + 4, 1128869998u), 112886u);
  EXPECT_STREQ(digits, "9998");
  EXPECT_EQ(fmt_dec4_step(digits + 4, 1125520955u), 112552u);
  EXPECT_STREQ(digits, "0955");
  for (u32 v = 0; v < 1128869999u; v += 9973) {
    // ASSERT stops at the first wrong value instead of reporting every later step.
    ASSERT_EQ(fmt_dec4_step(digits + 4, v), v / 10000) << v;
    ASSERT_EQ(std::stoul(digits), v % 10000) << v;
  }
  fmt_dec4(digits + 4, 7);
  EXPECT_STREQ(digits, "0007");
  fmt_dec4(digits + 4, 9999);
  EXPECT_STREQ(digits, "9999");
}

}  // namespace
