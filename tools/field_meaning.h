#pragma once
// What the numbers imginfo reads mean to a person: protocol versions, the
// names of flag bits, sizes in binary units. Attached to the report's
// leaves, so the value itself stays as read.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/report_tree.h"

struct bit_name {
  uint64_t bit;
  const char* name;
};

extern const std::vector<bit_name> loadflags_bits;
extern const std::vector<bit_name> xloadflags_bits;
extern const std::vector<bit_name> coff_characteristics_bits;
extern const std::vector<bit_name> section_characteristics_bits;

// The names of the set bits, low to high; a set bit without a name as hex.
report_node flag_names(uint64_t value, const std::vector<bit_name>& names);
// "512 bytes", "148 KiB", "7.8 MiB".
std::string size_text(uint64_t bytes);
// 0x020f -> "2.15".
std::string protocol_version_text(uint16_t version);

// Meanings for the setup header fields, as read_fields made them.
void explain_setup_header(report_node& hdr);
