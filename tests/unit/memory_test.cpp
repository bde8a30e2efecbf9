/*
 * Tests the freestanding memset, memcpy and memmove and the two byte comparisons. The copy
 * routines are called through pointers from opaque() rather than by name. Each COPY_CASES entry
 * runs against both memmove and memcpy, and the result is compared with a copy made through a
 * separate buffer. memcpy must give the same result as memmove even when the ranges overlap. It
 * prints one warning on the test console only when the destination starts inside the source, and
 * otherwise writes nothing to the console ports.
 */
#include "extract/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/opaque.h"
#include "tests/support/test_console.h"

namespace {

auto* const call_memset = opaque(&memset);
auto* const call_memcpy = opaque(&memcpy);
auto* const call_memmove = opaque(&memmove);

const char* const OVERLAP_WARNING = "Avoiding potentially unsafe overlapping memcpy()!";

// Each byte is 0x10 plus its offset, so every byte of a 40-byte area is distinct and a misplaced
// byte shows.
std::vector<u8> pattern(size_t n) {
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(0x10 + i);
  return v;
}

// What a copy through a separate buffer leaves in `area`.
std::vector<u8> reference_move(std::vector<u8> area, size_t dest, size_t src, size_t count) {
  // Reading the source into tmp before writing means overlap cannot change what gets copied.
  std::vector<u8> tmp(area.begin() + src, area.begin() + src + count);
  for (size_t i = 0; i < count; ++i) area[dest + i] = tmp[i];
  return area;
}

struct copy_case {
  const char* name;
  size_t dest;
  size_t src;
  size_t count;
  // True only when dest lies inside (src, src + count); adjacent_above has dest equal to src +
  // count, so it does not warn.
  bool memcpy_warns;
};

// Offsets inside one 40-byte area; the count covers word and tail paths.
const copy_case COPY_CASES[] = {
    {"dest_one_above_source", 9, 8, 5, true},
    {"dest_two_above_source", 10, 8, 10, true},
    {"dest_one_below_source", 7, 8, 10, false},
    {"dest_two_below_source", 6, 8, 10, false},
    {"same_address", 8, 8, 10, false},
    {"adjacent_above", 18, 8, 10, false},
    {"disjoint_word_and_three_bytes", 20, 1, 7, false},
    {"disjoint_unaligned_long", 3, 21, 17, false},
    {"overlap_long_above", 5, 2, 30, true},
    {"count_zero", 9, 8, 0, false},
};

class CopyTest : public testing::TestWithParam<copy_case> {};

TEST_P(CopyTest, MemmoveMatchesCopyThroughSeparateBuffer) {
  const copy_case& c = GetParam();
  std::vector<u8> area = pattern(40);
  std::vector<u8> want = reference_move(area, c.dest, c.src, c.count);
  EXPECT_EQ(call_memmove(area.data() + c.dest, area.data() + c.src, c.count), area.data() + c.dest);
  EXPECT_EQ(area, want);
}

TEST_P(CopyTest, MemcpyGivesMoveResultAndWarnsOnlyWhenDestInsideSource) {
  const copy_case& c = GetParam();
  test_console::screen screen;
  std::vector<u8> area = pattern(40);
  std::vector<u8> want = reference_move(area, c.dest, c.src, c.count);
  EXPECT_EQ(call_memcpy(area.data() + c.dest, area.data() + c.src, c.count), area.data() + c.dest);
  EXPECT_EQ(area, want);
  std::string shown = screen.text();
  size_t first = shown.find(OVERLAP_WARNING);
  if (c.memcpy_warns) {
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(shown.find(OVERLAP_WARNING, first + 1), std::string::npos) << "warned twice";
    // "\n\n" before the text: row 2; "\n\n" after: cursor at row 4.
    EXPECT_EQ(screen.row(2).rfind(OVERLAP_WARNING, 0), 0u);
    EXPECT_EQ(screen.cursor(), std::make_pair(0, 4));
  } else {
    EXPECT_EQ(first, std::string::npos);
    // Not only the warning is absent: nothing at all reaches the console ports.
    EXPECT_TRUE(screen.port_writes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, CopyTest, testing::ValuesIn(COPY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Memset, StoresLowByteOfValueExactlyCountBytes) {
  std::vector<u8> area(12, 0xaa);
  // Only the low byte 0x34 of 0x1234 is stored, at offsets 1 to 9; offsets 0, 10 and 11 keep 0xaa.
  EXPECT_EQ(call_memset(area.data() + 1, 0x1234, 9), area.data() + 1);
  std::vector<u8> want(12, 0x34);
  want[0] = want[10] = want[11] = 0xaa;
  EXPECT_EQ(area, want);
}

TEST(Memset, CountZeroWritesNothing) {
  std::vector<u8> area(4, 0xaa);
  EXPECT_EQ(call_memset(area.data(), 0, 0), area.data());
  EXPECT_EQ(area, std::vector<u8>(4, 0xaa));
}

struct differ_case {
  const char* name;
  std::vector<u8> a;
  std::vector<u8> b;
  int want;
};

// Fifteen bytes of 0x5a and then last, so a single difference can sit at the final byte of 16.
std::vector<u8> sixteen(u8 last) {
  std::vector<u8> v(16, 0x5a);
  v[15] = last;
  return v;
}

class DifferTest : public testing::TestWithParam<differ_case> {};

// Both functions return 1 for any difference and 0 for none, never a sign, so a lower first byte
// also gives 1.
TEST_P(DifferTest, BothComparisonsGiveEqualityNotOrder) {
  const differ_case& c = GetParam();
  EXPECT_EQ(bytes_differ(c.a.data(), c.b.data(), c.a.size()), c.want);
  EXPECT_EQ(bytes_differ_alt(c.a.data(), c.b.data(), c.a.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DifferTest,
    testing::Values(differ_case{"sixteen_equal", sixteen(0x5a), sixteen(0x5a), 0},
                    differ_case{"last_of_sixteen", sixteen(0x5a), sixteen(0x5b), 1},
                    differ_case{"low_against_high", {0x01}, {0xff}, 1},
                    differ_case{"high_against_low", {0xff}, {0x01}, 1},
                    differ_case{"first_differs_rest_equal", {0x00, 7, 7}, {0x80, 7, 7}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BytesDiffer, ReadsOnlyTheCountBytes) {
  const u8 a[4] = {1, 2, 3, 4};
  const u8 b[4] = {1, 2, 3, 9};
  // The arrays differ only at index 3, so a count of 3 must compare as equal.
  EXPECT_EQ(bytes_differ(a, b, 3), 0);
  EXPECT_EQ(bytes_differ_alt(a, b, 3), 0);
}

}  // namespace
