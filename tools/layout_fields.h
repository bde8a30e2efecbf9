#pragma once
// Name, offset and width of the fields that imginfo prints, taken from the
// packed layouts themselves so the two cannot drift apart.
#include <vector>

#include "image/boot_params.h"
#include "tools/report_tree.h"
#include "tools/tool_io.h"

struct layout_field {
  const char* name;
  uint32_t offset;
  uint32_t size;
  bool is_text = false;  // characters, not a number
};

extern const std::vector<layout_field> setup_header_fields;  // offsets from 0x1f1
extern const std::vector<layout_field> screen_info_fields;
extern const std::vector<layout_field> efi_info_fields;
extern const std::vector<layout_field> param_block_fields;   // scalars outside the parts above

// An object with one member per field, read at base + offset.
report_node read_fields(const bytes& data, size_t base, const std::vector<layout_field>& fields);
// A little-endian number of at most 8 bytes.
uint64_t read_le(const bytes& data, size_t offset, uint32_t size);
// Whether [offset, offset + size) lies inside data.
bool fits(const bytes& data, uint64_t offset, uint64_t size);
