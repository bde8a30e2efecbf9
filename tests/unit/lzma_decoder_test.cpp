#include "extract/lzma_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/heap.h"
#include "extract/range_coder.h"
#include "tests/support/lzma_test_encoder.h"

namespace {
std::vector<std::string> messages;
void record_message(const char* m) { messages.emplace_back(m); }

constexpr u8 GUARD = 0xa5;

struct decode_result {
  bool ok;
  u32 decoded;
  std::vector<u8> out;  // the whole output buffer
};

class LzmaDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages.clear();
    core_heap_base = static_cast<u32>(reinterpret_cast<uintptr_t>(core_heap_area));
    core_heap_limit = core_heap_base + CORE_HEAP_AREA_SIZE;
    core_heap_next = 0;
    core_heap_live = 0;
  }

  // Decodes into a buffer of `capacity` bytes followed by guard bytes.
  decode_result decode(const std::vector<u8>& stream, u32 capacity = 4096) {
    std::vector<u8> buffer(capacity + 64, GUARD);
    // The decoder may look at the byte at the input start once it ran out,
    // as the payload's trailing length always follows the stream.
    std::vector<u8> input(stream);
    input.resize(stream.size() + 4);
    u32 decoded = 0xdeadbeef;
    bool ok = lzma_decode(input.data(), static_cast<s32>(stream.size()), {buffer.data(), capacity},
                          record_message, &decoded);
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], GUARD) << "written past the buffer";
    EXPECT_EQ(core_heap_live, 0) << "probability table not given back";
    return {ok, decoded, buffer};
  }

  void expect_decodes_to(const std::vector<u8>& stream, const std::vector<u8>& expected) {
    decode_result r = decode(stream, static_cast<u32>(expected.size() + 16));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(r.decoded, expected.size());
    EXPECT_EQ(std::vector<u8>(r.out.begin(), r.out.begin() + r.decoded), expected);
  }

  void expect_corrupt(const std::vector<u8>& stream, const std::vector<u8>& written_before) {
    decode_result r = decode(stream);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(messages, std::vector<std::string>{"LZMA data is corrupt"});
    EXPECT_EQ(std::vector<u8>(r.out.begin(), r.out.begin() + written_before.size()), written_before);
    EXPECT_EQ(r.out[written_before.size()], GUARD) << "a byte was written after the fault";
  }
};

// Every kind of symbol, with every repeat slot, short repeats and matched
// literals, under different literal and position contexts.
void all_symbols(lzma_test_encoder& e) {
  e.literals("abcdefgh");
  e.match(5, 1);           // overlapping copy repeats the byte
  e.literals("XY");        // matched literals after a match
  e.match(8, 15);          // distance == bytes written: copies from output[0]
  e.literal('Z');
  e.match(3, 4);
  e.rep(0, 4);
  e.match(2, 10);
  e.rep(1, 3);
  e.rep(2, 20);
  e.match(4, 7);
  e.rep(3, 2);
  e.short_rep();
  e.literal(0);
  e.short_rep();
  e.match(273, 2);  // longest length
  e.match(18, 300);  // distance coded through direct and align bits
  e.literal(0xff);
  e.match(10, 70);  // reverse-coded middle bits
}

TEST_F(LzmaDecoderTest, DecodesEveryKindOfSymbolUnderEachProperties) {
  // properties = (pb * 5 + lp) * 9 + lc
  const u8 props[] = {0x5d, 0, 5, 4 * 9, 2 * 45, 4 * 45 + 4 * 9 + 1, 2 * 9 + 3 /* lc+lp 5 */};
  for (u8 p : props) {
    SCOPED_TRACE(static_cast<int>(p));
    SetUp();
    lzma_test_encoder e(p);
    all_symbols(e);
    e.end_marker();
    expect_decodes_to(e.finish(), e.expected());
  }
}

TEST_F(LzmaDecoderTest, MatchOfLengthFiveAtDistanceOneRepeatsThePreviousByte) {
  lzma_test_encoder e;
  e.literals("ab");
  e.match(5, 1);
  e.end_marker();
  expect_decodes_to(e.finish(), std::vector<u8>{'a', 'b', 'b', 'b', 'b', 'b', 'b'});
}

// Overlapping and block-wise copies: every short distance against lengths
// around the block size, each after a distinct prefix.
TEST_F(LzmaDecoderTest, MatchCopiesRepeatThePatternAtEveryDistance) {
  lzma_test_encoder e;
  e.literals("0123456789abcdef");
  for (u32 distance = 1; distance <= 17; ++distance) {
    for (u32 length : {2u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 273u}) {
      e.literal(static_cast<u8>('A' + distance));
      e.match(length, distance);
    }
  }
  e.end_marker();
  expect_decodes_to(e.finish(), e.expected());
}

TEST_F(LzmaDecoderTest, DeclaredSizeStopsWithoutEndMarker) {
  lzma_test_encoder e(0x5d, 0x4000000, 6);
  e.literals("abc");
  e.match(3, 3);
  expect_decodes_to(e.finish(), std::vector<u8>{'a', 'b', 'c', 'a', 'b', 'c'});
}

TEST_F(LzmaDecoderTest, EndMarkerBeforeTheDeclaredSizeEndsDecoding) {
  lzma_test_encoder e(0x5d, 0x4000000, 100);
  e.literals("abc");
  e.end_marker();
  expect_decodes_to(e.finish(), std::vector<u8>{'a', 'b', 'c'});
}

TEST_F(LzmaDecoderTest, DeclaredSizeZeroDecodesNothing) {
  lzma_test_encoder e(0x5d, 0x4000000, 0);
  expect_decodes_to(e.finish(), {});
}

// Streams whose last symbol is at fault; the bytes listed are those that
// must stand in the output when the fault is reported.
TEST_F(LzmaDecoderTest, CorruptStreams) {
  struct corrupt_case {
    const char* name;
    u32 dictionary_size;
    u64 size;
    void (*symbols)(lzma_test_encoder&);
    std::vector<u8> written;
  };
  const corrupt_case cases[] = {
      {"first symbol a repeated match", 0x4000000, ~0ull, [](lzma_test_encoder& e) { e.rep(0, 3); }, {}},
      {"first symbol a short repeat", 0x4000000, ~0ull, [](lzma_test_encoder& e) { e.short_rep(); }, {}},
      {"first symbol a repeat of rep3", 0x4000000, ~0ull, [](lzma_test_encoder& e) { e.rep(3, 2); }, {}},
      {"distance one past the bytes written", 0x4000000, ~0ull,
       [](lzma_test_encoder& e) {
         e.literals("abc");
         e.match(2, 4);
       },
       {'a', 'b', 'c'}},
      {"distance above the dictionary size", 4, ~0ull,
       [](lzma_test_encoder& e) {
         e.literals("abcdef");
         e.match(2, 4);
         e.match(2, 5);
       },
       {'a', 'b', 'c', 'd', 'e', 'f', 'c', 'd'}},
      {"dictionary size 0 acts as 1", 0, ~0ull,
       [](lzma_test_encoder& e) {
         e.literals("ab");
         e.match(3, 1);
         e.match(2, 2);
       },
       {'a', 'b', 'b', 'b', 'b'}},
      {"match crossing the declared size", 0x4000000, 6,
       [](lzma_test_encoder& e) {
         e.literals("abcd");
         e.match(4, 4);
       },
       {'a', 'b', 'c', 'd', 'a', 'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lzma_test_encoder e(0x5d, c.dictionary_size, c.size);
    c.symbols(e);
    e.end_marker();
    expect_corrupt(e.finish(), c.written);
  }
}

TEST_F(LzmaDecoderTest, DistanceEqualToBytesWrittenWithTinyDictionaryPasses) {
  lzma_test_encoder e(0x5d, 3);
  e.literals("abc");
  e.match(4, 3);
  e.end_marker();
  expect_decodes_to(e.finish(), std::vector<u8>{'a', 'b', 'c', 'a', 'b', 'c', 'a'});
}

TEST_F(LzmaDecoderTest, HeaderChecks) {
  struct header_case {
    u8 properties;
    bool decodes;
    std::vector<std::string> messages;
  };
  const header_case cases[] = {
      {224, false, {}},             // lc 8, lp 4: table too big for the heap, silently
      {225, false, {"bad header"}},
      {0xff, false, {"bad header"}},
      {6, false, {}},               // lc + lp = 6 (101,996 bytes)
      {5, true, {}},                // lc + lp = 5 (52,844 bytes)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.properties));
    SetUp();
    lzma_test_encoder e(c.properties);
    e.literals("hello");
    e.end_marker();
    decode_result r = decode(e.finish());
    EXPECT_EQ(r.ok, c.decodes);
    EXPECT_EQ(messages, c.messages);
    if (c.properties == 224) {
      EXPECT_GE(core_heap_next, core_heap_limit);  // the advance stays
    }
  }
}

TEST_F(LzmaDecoderTest, ProbabilityTableSizes) {
  EXPECT_EQ(2 * lzma_probability_count(3, 0), 0x3e6cu);
  EXPECT_EQ(2 * lzma_probability_count(3, 2), 52844u);
  EXPECT_EQ(2 * lzma_probability_count(4, 2), 101996u);
}

TEST_F(LzmaDecoderTest, CutStreamsReportUnexpectedEofAndFail) {
  lzma_test_encoder e;
  for (int i = 0; i < 40; ++i) {
    e.literals("some text ");
    e.match(4, 3 + i);
  }
  e.end_marker();
  std::vector<u8> full = e.finish();
  // Every length short of the whole stream (the flush's last byte carries
  // nothing this stream's end marker needs): the input can run out in any
  // part of any symbol, each of which must notice.
  for (size_t cut = 0; cut + 1 < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    SetUp();
    decode_result r = decode(std::vector<u8>(full.begin(), full.begin() + cut), 8192);
    EXPECT_FALSE(r.ok);
    ASSERT_FALSE(messages.empty());
    for (const auto& m : messages) EXPECT_EQ(m, "unexpected EOF");
  }
}

TEST_F(LzmaDecoderTest, OutputStopsAtTheBufferEnd) {
  lzma_test_encoder e;
  e.literals("abcd");
  e.match(20, 4);
  e.end_marker();
  decode_result r = decode(e.finish(), 10);  // guard bytes checked by decode()
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(messages, std::vector<std::string>{"LZMA data is corrupt"});
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 10), "abcdabcdab");

  SetUp();
  decode_result exact = decode(e.finish(), 24);
  EXPECT_TRUE(exact.ok);
  EXPECT_EQ(exact.decoded, 24u);
}

TEST_F(LzmaDecoderTest, LiteralPastTheBufferEndIsCorrupt) {
  lzma_test_encoder e;
  e.literals("abcde");
  e.end_marker();
  decode_result r = decode(e.finish(), 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(messages, std::vector<std::string>{"LZMA data is corrupt"});
}

// The legacy layout: the input lies in the output buffer above the output.
// Decoding may overwrite input it has read, never input it has not. The
// stream first runs far ahead of its input (long matches from a few dozen
// bytes), then follows it closely (pseudo-random literals, about a byte of
// input each), so that an input placed below the final output size is
// caught up with only if the decoder lets the limit grow as it reads.
TEST_F(LzmaDecoderTest, InPlaceDecodingNeverOvertakesTheInput) {
  lzma_test_encoder e;
  e.literals("start");
  for (int i = 0; i < 40; ++i) e.match(273, 5);  // 10,925 bytes from a few dozen
  u32 noise = 12345;
  for (int i = 0; i < 3000; ++i) {
    noise = noise * 1103515245u + 12345u;
    e.literal(static_cast<u8>(noise >> 24));
  }
  e.literals("end");
  e.end_marker();
  std::vector<u8> stream = e.finish();
  const std::vector<u8>& expected = e.expected();

  struct placement {
    u32 input_offset;
    bool decodes;
  };
  const placement cases[] = {
      {64, false},     // the matches overtake the input
      {11000, true},   // below the output size: the input moves on first
      {20000, true},   // above the output size
  };
  for (const placement& c : cases) {
    SCOPED_TRACE(c.input_offset);
    SetUp();
    u32 capacity = c.input_offset + static_cast<u32>(stream.size()) + 4;
    std::vector<u8> buffer(capacity + 64, GUARD);
    std::copy(stream.begin(), stream.end(), buffer.begin() + c.input_offset);
    u32 decoded = 0;
    bool ok = lzma_decode(buffer.data() + c.input_offset, static_cast<s32>(stream.size()),
                          {buffer.data(), capacity}, record_message, &decoded);
    EXPECT_EQ(ok, c.decodes);
    if (c.decodes) {
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(decoded, expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{"LZMA data is corrupt"});
    }
  }
}

TEST_F(LzmaDecoderTest, RangeCoderRecordAtTheInputEnd) {
  const u8 input[] = {0x11, 0x22, 0x33};
  range_coder rc;
  range_coder_init(&rc, input, 2, record_message);
  EXPECT_EQ(range_coder_fetch(&rc), 0x11);
  EXPECT_EQ(range_coder_fetch(&rc), 0x22);
  EXPECT_TRUE(messages.empty());
  // Past the end: the refill reports, leaves an empty buffer and the fetch
  // still takes the byte at the buffer start.
  EXPECT_EQ(range_coder_fetch(&rc), 0x11);
  EXPECT_EQ(messages, std::vector<std::string>{"unexpected EOF"});
  EXPECT_EQ(rc.buffer_size, -1);
  EXPECT_EQ(rc.buffer_end, input - 1);
  EXPECT_EQ(rc.read_ptr, input + 1);
  EXPECT_EQ(range_coder_fetch(&rc), 0x11);  // every later fetch repeats both
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(refill_exhausted(input, 0x10000), -1);
}

TEST_F(LzmaDecoderTest, DecodeBitNormalisesAndAdapts) {
  const u8 input[] = {0xab};
  range_coder rc;
  range_coder_init(&rc, input, 1, record_message);
  rc.range = 0x00ffffff;  // below 2^24: one byte comes in first
  rc.code = 0x00000001;
  u16 probability = 1024;
  s32 symbol = 1;
  EXPECT_EQ(range_coder_decode_bit(&rc, &probability, &symbol), 0u);
  EXPECT_EQ(rc.range, (0xffffff00u >> 11) * 1024);
  EXPECT_EQ(rc.bound, rc.range);
  EXPECT_EQ(rc.code, 0x1abu);
  EXPECT_EQ(probability, 1024 + 32);
  EXPECT_EQ(symbol, 2);

  rc.code = rc.range - 1;
  rc.range = 0xf0000000;
  u32 bound = (0xf0000000u >> 11) * probability;
  EXPECT_EQ(range_coder_decode_bit(&rc, &probability, &symbol), 1u);
  EXPECT_EQ(rc.range, 0xf0000000u - bound);
  EXPECT_EQ(probability, 1056 - 33);
  EXPECT_EQ(symbol, 5);
}
}  // namespace
