#pragma once
// The smallest init_size that lets the legacy road decode in place. The
// moved image sits at the top of the buffer [output, output + init_size):
// it starts at output + init_size - image footprint and its payload stream
// starts payload_offset bytes into it. Decoding writes upward from output
// while it reads the stream; placement and relocation then write up to
// max(decoded length, relocation bound + 4). Every write must stay below the
// next unread stream byte, and no write may reach the core's code and data
// after the payload, which run until the hand-over.
#include <cstdint>

struct in_place_inputs {
  uint32_t kernel_footprint;  // payload kernel memory footprint from the link base
  uint32_t relocation_bound;  // end of its loaded file data from the link base
  uint32_t decoded_length;    // payload output length
  int64_t max_lead;           // from decode_lzma_bytewise
  uint32_t image_footprint;   // protected-mode image, 4 KiB multiple
  uint32_t payload_offset;    // stream start in the protected-mode image
  uint32_t payload_length;    // stream plus trailing le32
};

struct in_place_sizes {
  uint64_t init_size;  // rounded up to 4 KiB
  uint64_t exact;      // before rounding
};

in_place_sizes minimum_init_size(const in_place_inputs& in);
