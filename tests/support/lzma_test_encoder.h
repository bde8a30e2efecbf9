#pragma once
// Test-only LZMA encoder of chosen symbols. It produces exactly the symbols
// a test asks for, valid or not (a repeat as the first symbol, a distance
// past the written bytes, ...), so a decoder's edge cases can be built
// precisely. It keeps its own model of the output to follow the literal
// contexts and match bytes the decoder will see.
#include <stddef.h>

#include <vector>

#include "image/types.h"

class lzma_test_encoder {
 public:
  static constexpr u64 SIZE_UNKNOWN = ~0ull;

  explicit lzma_test_encoder(u8 properties = 0x5d, u32 dictionary_size = 0x4000000,
                             u64 uncompressed_size = SIZE_UNKNOWN);

  void literal(u8 byte);
  void literals(const char* text);
  // A new match; distance counts from 1 (1 = the previous byte).
  void match(u32 length, u32 distance);
  // A repeated match with rep0..rep3 (index 0..3).
  void rep(u32 index, u32 length);
  void short_rep();
  void end_marker();

  // The 13-byte header followed by the flushed range coder output.
  std::vector<u8> finish();
  // The bytes a decoder produces for the symbols so far (as far as they
  // are valid).
  const std::vector<u8>& expected() const { return output_; }

 private:
  void encode_bit(u16* probability, u32 bit);
  void encode_direct(u32 value, u32 bits);
  void encode_tree(u16* probs, u32 bits, u32 value);
  void encode_reverse_tree(u16* probs, u32 bits, u32 value);
  void encode_length(u16* coder, u32 length, u32 pos_state);
  void encode_distance(u32 value, u32 length);
  void shift_low();
  void copy(u32 distance, u32 length);
  u8 byte_back(u32 distance) const;
  u32 pos_state() const { return static_cast<u32>(output_.size()) & pos_mask_; }

  u8 properties_;
  u32 dictionary_size_;
  u64 uncompressed_size_;
  u32 lc_, lp_mask_, pos_mask_;
  std::vector<u16> probs_;
  std::vector<u8> bytes_;
  std::vector<u8> output_;
  u32 state_ = 0;
  u32 reps_[4] = {1, 1, 1, 1};
  u64 low_ = 0;
  u32 range_ = 0xffffffff;
  u8 cache_ = 0;
  u64 cache_size_ = 1;
};

// A complete stream of the bytes as literals, closed by an end marker.
std::vector<u8> lzma_literal_stream(const std::vector<u8>& bytes);
