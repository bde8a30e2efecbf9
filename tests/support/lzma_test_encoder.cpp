/*
 * Writes LZMA streams packet by packet for tests. literal, match, rep, short_rep and end_marker
 * each encode their choice bits through the adaptive range coder into bytes_, and replay the
 * decoded bytes into output_, which later literals and copies read as history. finish() flushes
 * the coder and prepends the 13-byte header with its fields as given.
 */
#include "tests/support/lzma_test_encoder.h"

#include "extract/lzma_decoder.h"

namespace {
// Probability table offsets, in the standard order.
constexpr u32 IS_MATCH = 0, IS_REP = 192, IS_REP_G0 = 204, IS_REP_G1 = 216, IS_REP_G2 = 228,
              IS_REP0_LONG = 240, POS_SLOT = 432, MIDDLE_DISTANCE = 688, ALIGN = 802, LEN_CODER = 818,
              REP_LEN_CODER = 1332, LITERAL = 1846;
// Offsets inside a length coder; slot 0 holds the first choice bit and slot 1 the second.
constexpr u32 LEN_LOW = 2, LEN_MID = 130, LEN_HIGH = 258;
constexpr u32 END_MARKER = 0xffffffff;

// After a literal, for example, state 5 goes to 2 and state 10 goes to 4.
u32 literal_next_state(u32 s) { return s < 4 ? 0 : s < 10 ? s - 3 : s - 6; }
}  // namespace

lzma_test_encoder::lzma_test_encoder(u8 properties, u32 dictionary_size, u64 uncompressed_size)
    : properties_(properties), dictionary_size_(dictionary_size), uncompressed_size_(uncompressed_size) {
  u32 p = properties > 224 ? 0 : properties;  // a bad header still gets a well-formed body
  // Properties 93 give lc 3, lp 0 and 2 position bits, so pos_mask_ is 3.
  lc_ = p % 9;
  u32 lp = (p / 9) % 5;
  lp_mask_ = (1u << lp) - 1;
  pos_mask_ = (1u << (p / 45)) - 1;
  probs_.assign(lzma_probability_count(lc_, lp), 1024);
}

void lzma_test_encoder::shift_low() {
  // A byte is emitted once low's top byte can no longer change, meaning it is below 0xff or a
  // carry has arrived; the cached byte and any pending 0xff bytes then get the carry added.
  if (static_cast<u32>(low_) < 0xff000000u || (low_ >> 32) != 0) {
    u8 carry = static_cast<u8>(low_ >> 32);
    u8 temp = cache_;
    do {
      bytes_.push_back(static_cast<u8>(temp + carry));
      temp = 0xff;
    } while (--cache_size_ != 0);
    cache_ = static_cast<u8>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00ffffff) << 8;
}

void lzma_test_encoder::encode_bit(u16* probability, u32 bit) {
  // Probabilities are 11-bit; for example, 1024 becomes 1056 after a 0 and 992 after a 1.
  u32 bound = (range_ >> 11) * *probability;
  if (bit == 0) {
    range_ = bound;
    *probability = static_cast<u16>(*probability + ((2048 - *probability) >> 5));
  } else {
    low_ += bound;
    range_ -= bound;
    *probability = static_cast<u16>(*probability - (*probability >> 5));
  }
  while (range_ < (1u << 24)) {
    range_ <<= 8;
    shift_low();
  }
}

void lzma_test_encoder::encode_direct(u32 value, u32 bits) {
  // Bits of equal probability, most significant first.
  while (bits-- != 0) {
    range_ >>= 1;
    if ((value >> bits) & 1) low_ += range_;
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }
}

void lzma_test_encoder::encode_tree(u16* probs, u32 bits, u32 value) {
  u32 m = 1;
  while (bits-- != 0) {
    u32 bit = (value >> bits) & 1;
    encode_bit(probs + m, bit);
    m = (m << 1) | bit;
  }
}

// Unlike encode_tree, bits go least significant first.
void lzma_test_encoder::encode_reverse_tree(u16* probs, u32 bits, u32 value) {
  u32 m = 1;
  for (u32 i = 0; i < bits; ++i) {
    u32 bit = (value >> i) & 1;
    encode_bit(probs + m, bit);
    m = (m << 1) | bit;
  }
}

// Length 20 gives l 18, so both choice bits are 1 and then 2 goes into the 8-bit high tree.
void lzma_test_encoder::encode_length(u16* coder, u32 length, u32 pos_state) {
  u32 l = length - 2;
  if (l < 8) {
    encode_bit(coder, 0);
    encode_tree(coder + LEN_LOW + pos_state * 8, 3, l);
  } else if (l < 16) {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 0);
    encode_tree(coder + LEN_MID + pos_state * 8, 3, l - 8);
  } else {
    encode_bit(coder, 1);
    encode_bit(coder + 1, 1);
    encode_tree(coder + LEN_HIGH, 8, l - 16);
  }
}

void lzma_test_encoder::encode_distance(u32 value, u32 length) {
  u32 len_state = length - 2 < 3 ? length - 2 : 3;
  u32 slot;
  if (value < 4) {
    slot = value;
  } else {
    // A value of 100 has top 6 and bit 5 set, giving slot 13, base 96 and footer 4, which goes
    // over 5 reverse-tree bits.
    u32 top = 31 - __builtin_clz(value);
    slot = 2 * top + ((value >> (top - 1)) & 1);
  }
  encode_tree(&probs_[POS_SLOT + len_state * 64], 6, slot);
  if (slot < 4) return;
  u32 direct = (slot >> 1) - 1;
  u32 base = (2 | (slot & 1)) << direct;
  u32 footer = value - base;
  if (slot < 14) {
    encode_reverse_tree(&probs_[MIDDLE_DISTANCE + base - slot - 1], direct, footer);
  } else {
    // From slot 14 up, the upper footer bits are sent directly and the low 4 go through the align
    // tree; the end marker's value lands in slot 63.
    encode_direct(footer >> 4, direct - 4);
    encode_reverse_tree(&probs_[ALIGN], 4, footer & 15);
  }
}

u8 lzma_test_encoder::byte_back(u32 distance) const {
  // Distance 0, or a distance beyond the history, yields 0 instead of reading outside output_.
  return distance >= 1 && distance <= output_.size() ? output_[output_.size() - distance] : 0;
}

void lzma_test_encoder::copy(u32 distance, u32 length) {
  // Copies byte by byte, so an overlapping copy repeats: distance 1 and length 4 after 'a' append
  // four more 'a'.
  for (u32 i = 0; i < length; ++i) output_.push_back(byte_back(distance));
}

void lzma_test_encoder::literal(u8 byte) {
  encode_bit(&probs_[IS_MATCH + state_ * 16 + pos_state()], 0);
  u32 pos = static_cast<u32>(output_.size());
  u32 prev = output_.empty() ? 0 : output_.back();
  // Each literal coder holds 0x300 probabilities; with lc 3, lp 0 and a previous byte of 0x41, the
  // coder index is 2.
  u16* coder = &probs_[LITERAL + 0x300 * (((pos & lp_mask_) << lc_) + (prev >> (8 - lc_)))];
  u32 symbol = 1;
  if (state_ < 7) {
    for (int i = 7; i >= 0; --i) {
      u32 bit = (byte >> i) & 1;
      encode_bit(coder + symbol, bit);
      symbol = (symbol << 1) | bit;
    }
  } else {
    // After a match or rep, the byte at rep0 steers the coder for as long as its bits agree with
    // the literal's.
    u32 match_byte = byte_back(reps_[0]);
    bool same = true;
    for (int i = 7; i >= 0; --i) {
      u32 bit = (byte >> i) & 1;
      u32 match_bit = (match_byte >> i) & 1;
      encode_bit(coder + (same ? 0x100 + (match_bit << 8) : 0) + symbol, bit);
      symbol = (symbol << 1) | bit;
      same = same && bit == match_bit;
    }
  }
  output_.push_back(byte);
  state_ = literal_next_state(state_);
}

void lzma_test_encoder::literals(const char* text) {
  while (*text) literal(static_cast<u8>(*text++));
}

void lzma_test_encoder::match(u32 length, u32 distance) {
  encode_bit(&probs_[IS_MATCH + state_ * 16 + pos_state()], 1);
  encode_bit(&probs_[IS_REP + state_], 0);
  encode_length(&probs_[LEN_CODER], length, pos_state());
  encode_distance(distance - 1, length);
  reps_[3] = reps_[2];
  reps_[2] = reps_[1];
  reps_[1] = reps_[0];
  reps_[0] = distance;
  state_ = state_ < 7 ? 7 : 10;
  // The end marker's distance-1 is END_MARKER, so nothing is copied.
  if (distance - 1 != END_MARKER) copy(distance, length);
}

// END_MARKER + 1 wraps to 0, and match subtracts 1 to get back to END_MARKER.
void lzma_test_encoder::end_marker() { match(2, END_MARKER + 1); }

void lzma_test_encoder::rep(u32 index, u32 length) {
  encode_bit(&probs_[IS_MATCH + state_ * 16 + pos_state()], 1);
  encode_bit(&probs_[IS_REP + state_], 1);
  if (index == 0) {
    encode_bit(&probs_[IS_REP_G0 + state_], 0);
    encode_bit(&probs_[IS_REP0_LONG + state_ * 16 + pos_state()], 1);
  } else {
    encode_bit(&probs_[IS_REP_G0 + state_], 1);
    if (index == 1) {
      encode_bit(&probs_[IS_REP_G1 + state_], 0);
    } else {
      encode_bit(&probs_[IS_REP_G1 + state_], 1);
      encode_bit(&probs_[IS_REP_G2 + state_], index == 2 ? 0 : 1);
    }
    u32 distance = reps_[index];
    // Moves the chosen distance to the front, so index 2 turns {a, b, c, d} into {c, a, b, d}.
    for (u32 i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = distance;
  }
  encode_length(&probs_[REP_LEN_CODER], length, pos_state());
  state_ = state_ < 7 ? 8 : 11;
  copy(reps_[0], length);
}

void lzma_test_encoder::short_rep() {
  encode_bit(&probs_[IS_MATCH + state_ * 16 + pos_state()], 1);
  encode_bit(&probs_[IS_REP + state_], 1);
  encode_bit(&probs_[IS_REP_G0 + state_], 0);
  encode_bit(&probs_[IS_REP0_LONG + state_ * 16 + pos_state()], 0);
  state_ = state_ < 7 ? 9 : 11;
  copy(reps_[0], 1);
}

std::vector<u8> lzma_test_encoder::finish() {
  // Five shifts push out the cached byte and the remaining bytes of low.
  for (int i = 0; i < 5; ++i) shift_low();
  std::vector<u8> stream;
  stream.push_back(properties_);
  // The dictionary and uncompressed sizes are written little-endian.
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<u8>(dictionary_size_ >> (8 * i)));
  for (int i = 0; i < 8; ++i) stream.push_back(static_cast<u8>(uncompressed_size_ >> (8 * i)));
  stream.insert(stream.end(), bytes_.begin(), bytes_.end());
  return stream;
}

// Encodes every byte as a literal and closes the stream with the end marker.
std::vector<u8> lzma_literal_stream(const std::vector<u8>& bytes) {
  lzma_test_encoder encoder;
  for (u8 b : bytes) encoder.literal(b);
  encoder.end_marker();
  return encoder.finish();
}
