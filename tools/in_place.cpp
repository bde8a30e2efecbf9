/*
 * Takes the largest of four lower bounds and rounds it up to a 4 KiB page. The bounds are the
 * kernel footprint, the image footprint, the stream read lead and the end of the final writes, the
 * last two shifted by the distance from image start to stream start.
 */
#include "tools/in_place.h"

#include <algorithm>

namespace {
constexpr int64_t PAGE = 4096;
constexpr int64_t RELOCATION_WORD = 4;
}  // namespace

in_place_sizes minimum_init_size(const in_place_inputs& in) {
  // Let D = stream start - output = init_size - image_footprint + payload_offset.
  const int64_t image_to_stream = int64_t(in.image_footprint) - in.payload_offset;
  const int64_t reading = in.max_lead + image_to_stream;
  const int64_t writes_end = std::max<int64_t>(in.decoded_length, int64_t(in.relocation_bound) + RELOCATION_WORD);
  const int64_t placing = writes_end - in.payload_length + image_to_stream;
  int64_t need = std::max<int64_t>({in.kernel_footprint, in.image_footprint, reading, placing});
  return {uint64_t((need + PAGE - 1) / PAGE * PAGE), uint64_t(need)};
}
