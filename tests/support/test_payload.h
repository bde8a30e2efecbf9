#pragma once
// Host definitions of what the image build provides: the payload bytes at
// `payload_data` and the four build constants. Tests fill them per case.
#include <stddef.h>

#include <vector>

#include "image/types.h"

namespace test_payload {
constexpr size_t CAPACITY = 8u << 20;

// Puts `stream` at payload_data followed by the le32 output length, and sets
// the payload input length (stream + 4) and output length constants.
void set(const std::vector<u8>& stream, u32 output_length, u32 init_size = 0);
// Sets the constants alone, e.g. an input length that does not match.
void set_lengths(u32 input_length, u32 output_length, u32 init_size = 0);
// Sets the length of payload kernel text that the stub protects.
void set_text_length(u32 text_length);
// Puts a payload that decodes to a minimal ELF: header, one load segment
// over itself, entry 0x40 bytes in, and an empty relocation list.
void set_tiny_kernel(u32 init_size);
// Writable view of the storage behind payload_data.
u8* storage();
}  // namespace test_payload
