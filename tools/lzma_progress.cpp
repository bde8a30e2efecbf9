/*
 * Feeds a .lzma stream to liblzma's alone decoder one input byte per call and grows the output
 * buffer on demand. After every byte it records how far the output written, plus one, has run
 * ahead of the input consumed. When the loop ends, it checks four things: the decoder reached the
 * end marker, every input byte was consumed and the output has exactly the expected length.
 */
#include "tools/lzma_progress.h"

#include <lzma.h>

namespace {
constexpr size_t FIRST_OUTPUT = 1 << 20;
}  // namespace

lzma_progress decode_lzma_bytewise(const uint8_t* stream, size_t length, size_t expected_output) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw tool_error("cannot start the LZMA decoder");
  // The output grows with what the stream really produces, never beyond
  // one byte more than expected: a wrong length word costs no memory.
  const size_t limit = expected_output + 1;
  // The buffer starts at the smaller of 1 MiB and limit, then doubles until it reaches limit. For
  // 3 MiB expected, limit is 3 MiB + 1, so the size goes 1 MiB, 2 MiB, then limit.
  lzma_progress p{bytes(limit < FIRST_OUTPUT ? limit : FIRST_OUTPUT), 1};
  strm.next_out = p.output.data();
  strm.avail_out = p.output.size();
  lzma_ret ret = LZMA_OK;
  size_t read = 0;
  while (ret == LZMA_OK && read < length) {
    if (strm.avail_out == 0 && p.output.size() < limit) {
      p.output.resize(p.output.size() < limit / 2 ? 2 * p.output.size() : limit);
      strm.next_out = p.output.data() + strm.total_out;
      strm.avail_out = p.output.size() - strm.total_out;
    }
    strm.next_in = stream + read;
    strm.avail_in = 1;
    ret = lzma_code(&strm, LZMA_RUN);
    // avail_in drops to 0 when the decoder took the byte, so read advances by 1 or by 0.
    read += 1 - strm.avail_in;
    // Example: with 5 bytes read and 12 written, the lead is 12 + 1 - 5 = 8.
    int64_t lead = int64_t(strm.total_out) + 1 - int64_t(read);
    if (lead > p.max_lead) p.max_lead = lead;
  }
  size_t written = strm.total_out;
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END && ret != LZMA_OK) throw tool_error("the payload stream is corrupt");
  if (ret != LZMA_STREAM_END) throw tool_error("the payload stream has no end marker");
  if (read != length) throw tool_error("bytes follow the payload stream's end marker");
  if (written != expected_output)
    throw tool_error("the payload decodes to " + std::to_string(written) + " bytes, its trailer says " +
                     std::to_string(expected_output));
  p.output.resize(written);
  return p;
}
