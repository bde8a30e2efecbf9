#pragma once
// Decodes a .lzma stream one input byte at a time and records how far the
// output ever runs ahead of the input, which is what decoding in place has
// to leave room for.
#include "tools/tool_io.h"

struct lzma_progress {
  bytes output;
  // Largest (bytes written + 1 - bytes read) over the whole decoding: the
  // output start must lie at least this far below the stream's first byte
  // for every write to land strictly below the next unread byte.
  int64_t max_lead;
};

// Throws for a stream that is corrupt, has no end marker or has bytes after it.
lzma_progress decode_lzma_bytewise(const uint8_t* stream, size_t length, size_t expected_output);
