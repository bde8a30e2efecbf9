// imginfo [--json] IMAGE
// imginfo [--json] --block FILE
//
// Reads an image file back: setup header fields, PE entry and sections,
// where the payload lies, the build constants and whether the image checksum
// is right. With --block, prints a 4096-byte boot parameter block (as a
// kernel received it) field by field. Output is for a person unless --json.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/crc32.h"
#include "tools/image_format.h"
#include "tools/layout_fields.h"

namespace {

constexpr uint32_t BUILD_CONSTANTS_SIZE = 16;
constexpr size_t LZMA_HEADER_SIZE = 13;

report_node pe_report(const bytes& img) {
  report_node pe;
  uint32_t at = read_le32(img, MZ_LFANEW_OFFSET);
  pe.add("mz_magic", read_le(img, 0, 2));
  pe.add("pe_header_offset", at);
  if (read_le32(img, at) != PE_SIGNATURE) {
    pe.add("valid", report_node::of_flag(false));
    return pe;
  }
  coff_file_header coff;
  pe32_optional_header opt;
  read_le(img, at + 4, sizeof coff + sizeof opt);  // bounds
  std::memcpy(&coff, img.data() + at + 4, sizeof coff);
  std::memcpy(&opt, img.data() + at + 4 + sizeof coff, sizeof opt);
  pe.add("valid", report_node::of_flag(true));
  pe.add("machine", coff.machine);
  pe.add("characteristics", coff.characteristics);
  pe.add("optional_magic", opt.magic);
  pe.add("subsystem", opt.subsystem);
  pe.add("entry_point", opt.address_of_entry_point);
  pe.add("image_base", opt.image_base);
  pe.add("section_alignment", opt.section_alignment);
  pe.add("file_alignment", opt.file_alignment);
  pe.add("size_of_image", opt.size_of_image);
  pe.add("size_of_headers", opt.size_of_headers);
  pe.add("base_relocation_rva", opt.data_directory[IMAGE_DIRECTORY_ENTRY_BASERELOC].virtual_address);
  pe.add("base_relocation_size", opt.data_directory[IMAGE_DIRECTORY_ENTRY_BASERELOC].size);
  report_node& sections = pe.add("sections", report_node::list());
  uint32_t table = at + 4 + sizeof coff + coff.size_of_optional_header;
  std::string entry_section = "none";
  for (uint32_t i = 0; i < coff.number_of_sections; ++i) {
    pe_section_header s;
    read_le(img, table + i * sizeof s, sizeof s);
    std::memcpy(&s, img.data() + table + i * sizeof s, sizeof s);
    std::string name(s.name, strnlen(s.name, sizeof s.name));
    report_node item;
    item.add("name", report_node::of_text(name));
    item.add("virtual_address", s.virtual_address);
    item.add("virtual_size", s.virtual_size);
    item.add("raw_offset", s.pointer_to_raw_data);
    item.add("raw_size", s.size_of_raw_data);
    item.add("characteristics", s.characteristics);
    sections.items.push_back(item);
    if (opt.address_of_entry_point - s.virtual_address < s.virtual_size) entry_section = name;
  }
  pe.add("entry_section", report_node::of_text(entry_section));
  return pe;
}

// The constants have no pointer to them; they are the one 16-byte record
// that repeats init_size, payload_length and the payload's trailing length.
bool find_build_constants(const bytes& img, uint32_t start, uint32_t end, uint32_t init_size, uint32_t input,
                          uint32_t output, uint32_t& at) {
  for (at = start; at + BUILD_CONSTANTS_SIZE <= end; at += 4)
    if (read_le32(img, at) == init_size && read_le32(img, at + 8) == input && read_le32(img, at + 12) == output)
      return true;
  return false;
}

report_node image_report(const bytes& img) {
  if (img.size() < SETUP_HEADER_END) throw tool_error("too short for an image file");
  report_node root;
  report_node hdr = read_fields(img, SETUP_HEADER_OFFSET, setup_header_fields);
  setup_header h;
  std::memcpy(&h, img.data() + SETUP_HEADER_OFFSET, sizeof h);
  root.add("setup_header", hdr);
  root.add("pe", pe_report(img));

  const uint32_t pm = setup_area_size(h.setup_sects);
  const uint64_t init_end = uint64_t(pm) + uint64_t(h.syssize) * 16;
  report_node& layout = root.add("protected_mode_image", report_node());
  layout.add("file_offset", pm);
  layout.add("initialised_size", uint64_t(h.syssize) * 16);
  layout.add("file_size", img.size());
  if (init_end > img.size() || init_end < pm + 4) throw tool_error("syssize runs past the end of the file");

  report_node& payload = root.add("payload", report_node());
  const uint64_t payload_at = uint64_t(pm) + h.payload_offset;
  payload.add("offset", h.payload_offset);
  payload.add("file_offset", payload_at);
  payload.add("length", h.payload_length);
  uint32_t output = 0;
  if (h.payload_length >= LZMA_HEADER_SIZE + 4 && payload_at + h.payload_length <= init_end) {
    payload.add("lzma_properties", img[payload_at]);
    payload.add("lzma_dictionary", read_le32(img, payload_at + 1));
    payload.add("lzma_size_field", read_le(img, payload_at + 5, 8));
    output = read_le32(img, payload_at + h.payload_length - 4);
    payload.add("output_length", output);
  } else {
    payload.add("inside_image", report_node::of_flag(false));
  }

  report_node& constants = root.add("build_constants", report_node());
  uint32_t at;
  if (find_build_constants(img, pm, uint32_t(init_end), h.init_size, h.payload_length, output, at)) {
    constants.add("offset", at - pm);
    constants.add("build_init_size", read_le32(img, at));
    constants.add("payload_text_length", read_le32(img, at + 4));
    constants.add("payload_input_length", read_le32(img, at + 8));
    constants.add("payload_output_length", read_le32(img, at + 12));
  } else {
    constants.add("found", report_node::of_flag(false));
  }

  report_node& checksum = root.add("checksum", report_node());
  const uint32_t slot = uint32_t(init_end - 4);
  const uint32_t stored = read_le32(img, slot);
  const uint32_t computed = crc32_ieee(img.data(), slot);
  checksum.add("file_offset", slot);
  checksum.add("stored", stored);
  checksum.add("computed", computed);
  checksum.add("valid", report_node::of_flag(stored == computed));
  return root;
}

const char* e820_type_name(uint32_t type) {
  switch (type) {
    case E820_RAM: return "usable";
    case E820_RESERVED: return "reserved";
    case E820_ACPI: return "ACPI data";
    case E820_NVS: return "ACPI NVS";
    case E820_UNUSABLE: return "unusable";
    case E820_PMEM: return "persistent";
    default: return "unknown";
  }
}

report_node block_report(const bytes& block) {
  if (block.size() != BOOT_PARAMS_SIZE) throw tool_error("a boot parameter block is 4096 bytes");
  report_node root;
  root.add("screen_info", read_fields(block, __builtin_offsetof(boot_params, screen_info), screen_info_fields));
  root.add("efi_info", read_fields(block, __builtin_offsetof(boot_params, efi_info), efi_info_fields));
  for (auto& [name, value] : read_fields(block, 0, param_block_fields).members) root.add(name, value);
  root.add("hdr", read_fields(block, __builtin_offsetof(boot_params, hdr), setup_header_fields));
  report_node& table = root.add("e820_table", report_node::list());
  const uint32_t count = std::min<uint32_t>(block[__builtin_offsetof(boot_params, e820_entries)], E820_TABLE_ENTRIES);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = __builtin_offsetof(boot_params, e820_table) + i * sizeof(e820_entry);
    report_node entry;
    entry.add("base", read_le(block, at, 8));
    entry.add("length", read_le(block, at + 8, 8));
    uint32_t type = read_le32(block, at + 16);
    entry.add("type", type);
    entry.add("kind", report_node::of_text(e820_type_name(type)));
    table.items.push_back(entry);
  }
  // The nodes themselves lie in the kernel's physical memory, not in the block.
  root.add("setup_data_head", read_le(block, __builtin_offsetof(boot_params, hdr.setup_data), 8));
  return root;
}

int imginfo(int argc, char** argv) {
  bool json = false, block = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") json = true;
    else if (arg == "--block") block = true;
    else if (path.empty()) path = arg;
    else path.clear(), i = argc;
  }
  if (path.empty()) throw tool_error("usage: imginfo [--json] IMAGE | imginfo [--json] --block FILE");
  bytes data = read_file(path);
  report_node report = block ? block_report(data) : image_report(data);
  std::fputs((json ? render_json(report) : render_text(report)).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("imginfo", imginfo, argc, argv); }
