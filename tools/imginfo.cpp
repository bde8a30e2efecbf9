// Reads an image file back: setup header fields, PE entry and sections,
// where the payload lies, the build constants and whether the image checksum
// is right, each value with what it means, and one verdict at the end. With
// --block, prints a 4096-byte boot parameter block (as a kernel received it)
// field by field. Output is for a person unless --json.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/crc32.h"
#include "tools/field_meaning.h"
#include "tools/image_format.h"
#include "tools/layout_fields.h"

namespace {

constexpr char USAGE[] =
    "usage: imginfo [--json] IMAGE\n"
    "       imginfo [--json] --block FILE\n";
constexpr char HELP[] =
    "\n"
    "Reads a boot image (setup header, PE view, payload, build constants, checksum)\n"
    "and ends with one verdict line: \"valid boot image\" or the first thing wrong.\n"
    "With --block, reads a 4096-byte boot parameter block field by field instead.\n"
    "--json prints the same as JSON: numbers above 2^53 as \"0x...\" strings, a value's\n"
    "meaning as \"<name>_decoded\" next to it.\n"
    "Exit status: 0 for a valid boot image, or a block read; 1 when the file cannot be\n"
    "read or is not a boot image (a block: not 4096 bytes), or for a usage error; 2 when\n"
    "it is a boot image with a verdict other than valid (the report is printed in full,\n"
    "--json too).\n";
// Kept apart from 1, which the help text gives to unreadable files, non-images and usage errors,
// so a script can tell a faulty boot image from no image at all.
constexpr int EXIT_NOT_VALID = 2;

constexpr uint32_t BUILD_CONSTANTS_SIZE = 16;
// Properties byte, le32 dictionary size and le64 uncompressed size, read at offsets 0, 1 and 5 of
// the payload.
constexpr size_t LZMA_HEADER_SIZE = 13;
// The properties byte can take 225 valid values, so 0xe0 is the largest valid one.
constexpr uint8_t LZMA_PROPERTIES_LIMIT = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5
constexpr uint64_t LZMA_SIZE_UNKNOWN = ~uint64_t(0);
constexpr uint32_t CHECKSUM_SIZE = 4;
constexpr uint32_t BOOT_FLAG_OFFSET = 0x1fe;
constexpr uint32_t HDRS_OFFSET = 0x202;

// What is wrong with an image, in the order found; the first is the verdict.
using problems = std::vector<std::string>;

// The three signatures that make a file a boot image at all.
void require_boot_image(const bytes& img) {
  // The checks run in file order and the first failure throws, ending imginfo before any report is
  // built. A file long enough to hold HdrS at 0x202 but shorter than 0x26c passes the signature
  // checks and is refused only by the last test.
  if (!fits(img, 0, 2) || read_le(img, 0, 2) != MZ_MAGIC)
    throw tool_error("not a boot image: no MZ signature at offset 0");
  if (!fits(img, BOOT_FLAG_OFFSET, 2) || read_le(img, BOOT_FLAG_OFFSET, 2) != BOOT_FLAG_MAGIC)
    throw tool_error("not a boot image: no 0xAA55 boot flag at offset 0x1fe");
  if (!fits(img, HDRS_OFFSET, 4) || read_le32(img, HDRS_OFFSET) != HDRS_MAGIC)
    throw tool_error("not a boot image: no \"HdrS\" setup header signature at offset 0x202");
  if (img.size() < SETUP_HEADER_END)
    throw tool_error("not a boot image: " + std::to_string(img.size()) +
                     " bytes end inside the setup header (it ends at 0x26c)");
}

// A zero size stays a bare number instead of gaining a 0-bytes meaning.
report_node sized(uint64_t bytes) {
  report_node n = report_node::of(bytes);
  return bytes ? n.means(report_node::of_text(size_text(bytes))) : n;
}

// Only the one expected value gets a name; any other stays a bare number, and the caller reports
// it as a problem.
report_node named(uint64_t value, bool known, const char* name) {
  report_node n = report_node::of(value);
  return known ? n.means(report_node::of_text(name)) : n;
}

// How far a part that should end at `end` runs beyond the file.
std::string past_the_end(uint64_t end, uint64_t file_size) {
  // Every caller checks that end exceeds file_size first, so the subtraction never wraps; e.g. end
  // 0x1200 with a 0x1000-byte file gives 512 bytes.
  const uint64_t missing = end - file_size;
  return "past the end of the file by " + std::to_string(missing) + (missing == 1 ? " byte" : " bytes");
}

// The caller has already checked that count headers fit at table. Each section is reported and
// then tested for holding the entry point and for raw data running past the file, and every
// section that overruns adds its own problem.
void add_sections(report_node& pe, const bytes& img, uint32_t table, uint32_t count, uint32_t entry,
                  problems& wrong) {
  report_node& sections = pe.add("sections", report_node::list());
  std::string entry_section;
  for (uint32_t i = 0; i < count; ++i) {
    pe_section_header s;
    std::memcpy(&s, img.data() + table + i * sizeof s, sizeof s);
    // The name field need not end in a NUL; strnlen stops at its width.
    std::string name(s.name, strnlen(s.name, sizeof s.name));
    report_node item;
    item.add("name", report_node::of_text(name));
    item.add("virtual_address", s.virtual_address);
    item.add("virtual_size", sized(s.virtual_size));
    item.add("raw_offset", s.pointer_to_raw_data);
    item.add("raw_size", sized(s.size_of_raw_data));
    item.add("characteristics",
             report_node::of(s.characteristics).means(flag_names(s.characteristics, section_characteristics_bits)));
    sections.items.push_back(item);
    // The unsigned subtraction wraps when entry lies below the section, so one comparison tests
    // virtual_address <= entry < virtual_address + virtual_size. E.g. address 0x1000 and size
    // 0x2000 hold entry 0x1800 (difference 0x800) but not entry 0x800. A later matching section
    // overwrites an earlier one.
    if (entry - s.virtual_address < s.virtual_size) entry_section = name;
    // The firmware loads no image that lacks part of a section's raw data.
    const uint64_t raw_end = uint64_t(s.pointer_to_raw_data) + s.size_of_raw_data;
    // raw_end is summed in 64 bits, so a large offset plus size cannot wrap below the file size.
    if (raw_end > img.size())
      wrong.push_back("the PE section " + name + "'s raw data (" + hex(s.size_of_raw_data) + " bytes at " +
                      hex(s.pointer_to_raw_data) + ") runs " + past_the_end(raw_end, img.size()));
  }
  pe.add("entry_section", report_node::of_text(entry_section.empty() ? "none" : entry_section));
  if (entry_section.empty()) wrong.push_back("the PE entry point lies in no section");
}

// Reports the PE view whose header offset is stored at MZ_LFANEW_OFFSET. Problems are appended in
// a fixed order: missing header, machine, optional magic, subsystem, stripped relocations, section
// table, header size, then each section.
report_node pe_report(const bytes& img, problems& wrong) {
  report_node pe;
  const uint32_t at = read_le32(img, MZ_LFANEW_OFFSET);
  pe.add("mz_magic", read_le(img, 0, 2));
  pe.add("pe_header_offset", at);
  coff_file_header coff;
  pe32_optional_header opt;
  // The signature and both fixed-size headers must fit before anything is copied; otherwise only
  // mz_magic, the offset and valid false are reported, with one problem.
  if (!fits(img, at, 4 + sizeof coff + sizeof opt) || read_le32(img, at) != PE_SIGNATURE) {
    pe.add("valid", report_node::of_flag(false));
    wrong.push_back("no PE header at " + hex(at) + " (the offset at 0x3c)");
    return pe;
  }
  std::memcpy(&coff, img.data() + at + 4, sizeof coff);
  std::memcpy(&opt, img.data() + at + 4 + sizeof coff, sizeof opt);
  pe.add("valid", report_node::of_flag(true));
  pe.add("machine", named(coff.machine, coff.machine == IMAGE_FILE_MACHINE_I386, "i386"));
  pe.add("characteristics",
         report_node::of(coff.characteristics).means(flag_names(coff.characteristics, coff_characteristics_bits)));
  pe.add("optional_magic", named(opt.magic, opt.magic == PE32_MAGIC, "PE32"));
  pe.add("subsystem", named(opt.subsystem, opt.subsystem == IMAGE_SUBSYSTEM_EFI_APPLICATION, "EFI application"));
  pe.add("entry_point", opt.address_of_entry_point);
  pe.add("image_base", opt.image_base);
  pe.add("section_alignment", opt.section_alignment);
  pe.add("file_alignment", opt.file_alignment);
  pe.add("size_of_image", sized(opt.size_of_image));
  pe.add("size_of_headers", sized(opt.size_of_headers));
  pe.add("base_relocation_rva", opt.data_directory[IMAGE_DIRECTORY_ENTRY_BASERELOC].virtual_address);
  pe.add("base_relocation_size", sized(opt.data_directory[IMAGE_DIRECTORY_ENTRY_BASERELOC].size));
  if (coff.machine != IMAGE_FILE_MACHINE_I386) wrong.push_back("the PE machine is " + hex(coff.machine) + ", not i386");
  if (opt.magic != PE32_MAGIC) wrong.push_back("the PE optional header is not PE32: magic " + hex(opt.magic));
  if (opt.subsystem != IMAGE_SUBSYSTEM_EFI_APPLICATION)
    wrong.push_back("the PE subsystem is " + std::to_string(opt.subsystem) + ", not an EFI application (10)");
  if (coff.characteristics & IMAGE_FILE_RELOCS_STRIPPED)
    wrong.push_back("the PE header says RELOCS_STRIPPED, which UEFI firmware refuses");
  // The section table follows the optional header at its declared size, which may differ from
  // sizeof opt; 64-bit arithmetic keeps a large header offset from wrapping.
  const uint64_t table = uint64_t(at) + 4 + sizeof coff + coff.size_of_optional_header;
  // A table that does not fit ends the PE report without sections, so the entry-point and raw-data
  // checks are not made.
  if (!fits(img, table, uint64_t(coff.number_of_sections) * sizeof(pe_section_header))) {
    wrong.push_back("the PE section table runs past the end of the file");
    return pe;
  }
  if (opt.size_of_headers > img.size())
    wrong.push_back("the PE headers (SizeOfHeaders " + hex(opt.size_of_headers) + ") run " +
                    past_the_end(opt.size_of_headers, img.size()));
  add_sections(pe, img, uint32_t(table), coff.number_of_sections, opt.address_of_entry_point, wrong);
  return pe;
}

// The constants have no pointer to them; they are the one 16-byte record
// that repeats init_size, payload_length and the payload's trailing length.
bool find_build_constants(const bytes& img, uint32_t start, uint32_t end, uint32_t init_size, uint32_t input,
                          uint32_t output, uint32_t& at) {
  // Scans in 4-byte steps from start while a whole 16-byte record fits before end, and stops at
  // the first record whose words 0, 2 and 3 match. Word 1 is not compared; it is reported as the
  // payload text length.
  for (at = start; at + BUILD_CONSTANTS_SIZE <= end; at += 4)
    if (read_le32(img, at) == init_size && read_le32(img, at + 8) == input && read_le32(img, at + 12) == output)
      return true;
  return false;
}

// The byte is (pb * 5 + lp) * 9 + lc; e.g. 0x5d = 93 gives lc 93 % 9 = 3, lp 10 % 5 = 0, pb 93 /
// 45 = 2.
std::string lzma_properties_text(uint8_t p) {
  return "lc " + std::to_string(p % 9) + ", lp " + std::to_string(p / 9 % 5) + ", pb " + std::to_string(p / 45);
}

// Returns the payload's decoded length from its trailing le32, 0 when the
// payload lies outside the initialised part.
uint32_t add_payload(report_node& root, const bytes& img, const setup_header& h, uint64_t pm, uint64_t init_end,
                     problems& wrong) {
  report_node& payload = root.add("payload", report_node());
  // payload_offset counts from the start of the protected-mode image, so pm is added to reach a
  // file offset.
  const uint64_t payload_at = pm + h.payload_offset;
  payload.add("offset", h.payload_offset);
  payload.add("file_offset", payload_at);
  payload.add("length", sized(h.payload_length));
  // The payload must hold at least the 13-byte LZMA header and the trailing le32, and it must end
  // by init_end, which protected_mode_problem already kept inside the file, so the reads below
  // stay in bounds. On failure 0 is returned, and the build-constants search then looks for a
  // decoded length of 0.
  if (h.payload_length < LZMA_HEADER_SIZE + 4 || payload_at + h.payload_length > init_end) {
    payload.add("inside_image", report_node::of_flag(false));
    wrong.push_back("the payload (" + hex(h.payload_length) + " bytes at " + hex(h.payload_offset) +
                    ") does not lie inside the protected-mode image's initialised part");
    return 0;
  }
  const uint8_t properties = img[payload_at];
  payload.add("lzma_properties", report_node::of(properties).means(report_node::of_text(
                                     properties < LZMA_PROPERTIES_LIMIT ? lzma_properties_text(properties) : "invalid")));
  payload.add("lzma_dictionary", sized(read_le32(img, payload_at + 1)));
  const uint64_t size_field = read_le(img, payload_at + 5, 8);
  payload.add("lzma_size_field", size_field == LZMA_SIZE_UNKNOWN
                                     ? report_node::of(size_field).means(report_node::of_text("unknown: an end marker closes the stream"))
                                     : sized(size_field));
  // The last four bytes of the payload hold the decoded length, which the build-constants record
  // must repeat.
  const uint32_t output = read_le32(img, payload_at + h.payload_length - 4);
  payload.add("output_length", sized(output));
  // An invalid properties byte is a problem, but the rest of the payload is still reported.
  if (properties >= LZMA_PROPERTIES_LIMIT)
    wrong.push_back("the payload's LZMA properties byte " + hex(properties) + " is invalid (at most 0xe0)");
  return output;
}

void add_build_constants(report_node& root, const bytes& img, const setup_header& h, uint32_t pm, uint32_t init_end,
                         uint32_t output, problems& wrong) {
  report_node& constants = root.add("build_constants", report_node());
  uint32_t at;
  // Searches only the initialised part, from pm to init_end; the reported offset counts from pm,
  // like payload_offset.
  if (!find_build_constants(img, pm, init_end, h.init_size, h.payload_length, output, at)) {
    constants.add("found", report_node::of_flag(false));
    wrong.push_back("no build-constants record repeats init_size, payload_length and the payload's decoded length");
    return;
  }
  constants.add("offset", at - pm);
  constants.add("build_init_size", sized(read_le32(img, at)));
  constants.add("payload_text_length", sized(read_le32(img, at + 4)));
  constants.add("payload_input_length", sized(read_le32(img, at + 8)));
  constants.add("payload_output_length", sized(read_le32(img, at + 12)));
}

// Signing appends a certificate table and writes two header fields, the PE
// checksum and the table's directory entry, which the image builder leaves 0.
// The image checksum was taken before, so it is checked against the bytes
// as built: those fields taken as 0. Returns whether the image is signed.
bool undo_signature_fields(bytes& covered) {
  // Works on the caller's copy, so the image itself is untouched. An image with no readable PE
  // header, or with a zero-sized security directory, counts as unsigned and keeps its bytes.
  const uint32_t at = read_le32(covered, MZ_LFANEW_OFFSET);
  const uint64_t opt = uint64_t(at) + 4 + sizeof(coff_file_header);
  if (!fits(covered, at, 4 + sizeof(coff_file_header) + sizeof(pe32_optional_header)) ||
      read_le32(covered, at) != PE_SIGNATURE)
    return false;
  const uint64_t directory = opt + offsetof(pe32_optional_header, data_directory) +
                             IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(pe_data_directory);
  if (read_le32(covered, directory + offsetof(pe_data_directory, size)) == 0) return false;
  // Both fields lie inside the optional header that the fits check above covered.
  std::memset(covered.data() + opt + offsetof(pe32_optional_header, check_sum), 0, sizeof(uint32_t));
  std::memset(covered.data() + directory, 0, sizeof(pe_data_directory));
  return true;
}

void add_checksum(report_node& root, const bytes& img, uint32_t init_end, problems& wrong) {
  report_node& checksum = root.add("checksum", report_node());
  // protected_mode_problem guarantees init_end >= pm + 4, so slot cannot underflow. The checksum
  // is the last four bytes of the initialised part and covers every byte before it, so anything
  // appended past init_end, such as a certificate table, lies outside it.
  const uint32_t slot = init_end - CHECKSUM_SIZE;
  const uint32_t stored = read_le32(img, slot);
  bytes covered(img.begin(), img.begin() + slot);
  const bool is_signed = undo_signature_fields(covered);
  const uint32_t computed = crc32_ieee(covered.data(), slot);
  checksum.add("file_offset", slot);
  checksum.add("stored", stored);
  checksum.add("computed", computed);
  checksum.add("signed", report_node::of_flag(is_signed));
  checksum.add("valid", report_node::of_flag(stored == computed));
  if (stored != computed)
    wrong.push_back("the image checksum is wrong: stored " + hex(stored) + ", computed " + hex(computed));
}

// What keeps the setup area and the protected-mode image's initialised part
// from lying in the file with room for the checksum; empty when nothing does.
std::string protected_mode_problem(const setup_header& h, uint32_t pm, uint64_t init_end, uint64_t file_size) {
  // Checks run outward from the file start: setup area, then initialised part, then room for the
  // four checksum bytes. A non-empty answer keeps image_report from reading the payload, constants
  // and checksum.
  if (pm > file_size)
    return "the setup area (setup_sects " + std::to_string(h.setup_sects) + ": " + hex(pm) + " bytes) runs " +
           past_the_end(pm, file_size);
  const std::string syssize = "syssize (" + hex(h.syssize) + " 16-byte units from " + hex(pm) + ") ";
  if (init_end > file_size) return syssize + "runs " + past_the_end(init_end, file_size);
  if (init_end < pm + CHECKSUM_SIZE) return syssize + "leaves no room for the checksum";
  return "";
}

report_node image_report(const bytes& img) {
  // Only a non-image throws; every later fault becomes a problem, so the full report is still
  // printed.
  require_boot_image(img);
  problems wrong;
  report_node root;
  // hdr is the field-by-field report, and h holds the same bytes as a struct for arithmetic.
  report_node hdr = read_fields(img, SETUP_HEADER_OFFSET, setup_header_fields);
  explain_setup_header(hdr);
  setup_header h;
  std::memcpy(&h, img.data() + SETUP_HEADER_OFFSET, sizeof h);
  root.add("setup_header", hdr);
  root.add("pe", pe_report(img, wrong));

  // The setup area is setup_sects sectors plus the boot sector; setup_sects 0 counts as 4, giving
  // (4 + 1) * 512 = 0xa00.
  const uint32_t pm = setup_area_size(h.setup_sects);
  // syssize counts 16-byte units, and the 64-bit sum keeps a huge syssize from wrapping; e.g.
  // syssize 0x1000 from pm 0xa00 ends at 0x10a00.
  const uint64_t init_end = uint64_t(pm) + uint64_t(h.syssize) * 16;
  report_node& layout = root.add("protected_mode_image", report_node());
  layout.add("file_offset", pm);
  layout.add("initialised_size", sized(uint64_t(h.syssize) * 16));
  layout.add("file_size", sized(img.size()));
  const std::string outside = protected_mode_problem(h, pm, init_end, img.size());
  if (!outside.empty()) {
    wrong.push_back(outside);
  } else {
    // The payload comes first, since its decoded length is one of the values the build-constants
    // record must repeat.
    const uint32_t output = add_payload(root, img, h, pm, init_end, wrong);
    add_build_constants(root, img, h, pm, uint32_t(init_end), output, wrong);
    add_checksum(root, img, uint32_t(init_end), wrong);
  }
  report_node& list = root.add("problems", report_node::list());
  for (const std::string& what : wrong) list.items.push_back(report_node::of_text(what));
  root.add("valid", report_node::of_flag(wrong.empty()));
  // The verdict is the first problem found, in the order the checks ran.
  root.add("verdict", report_node::of_text(wrong.empty() ? "valid boot image" : wrong.front()));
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
  // Any other size is refused outright; every field after this is read at a fixed offset.
  if (block.size() != BOOT_PARAMS_SIZE) throw tool_error("a boot parameter block is 4096 bytes");
  report_node root;
  root.add("screen_info", read_fields(block, __builtin_offsetof(boot_params, screen_info), screen_info_fields));
  root.add("efi_info", read_fields(block, __builtin_offsetof(boot_params, efi_info), efi_info_fields));
  // These top-level fields are copied into root one by one instead of being nested under a name.
  for (auto& [name, value] : read_fields(block, 0, param_block_fields).members) root.add(name, value);
  report_node hdr = read_fields(block, __builtin_offsetof(boot_params, hdr), setup_header_fields);
  explain_setup_header(hdr);
  root.add("hdr", hdr);
  report_node& table = root.add("e820_table", report_node::list());
  // The count byte is clamped to the table's capacity, so a corrupt count cannot read past the
  // e820 table.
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
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Help is answered as soon as it is seen and ignores the arguments after it; an unknown option
    // before it throws first.
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      std::fputs(HELP, stdout);
      return 0;
    }
    if (arg == "--json") json = true;
    else if (arg == "--block") block = true;
    else if (arg.size() > 1 && arg[0] == '-') throw tool_error("unknown option " + arg + "\n" + USAGE + "(--help tells more)");
    else paths.push_back(arg);
  }
  if (paths.size() != 1) throw tool_error(std::string(paths.empty() ? "no file named" : "one file at a time") + "\n" + USAGE +
                                            "(--help tells more)");
  bytes data = read_file(paths[0]);
  report_node report = block ? block_report(data) : image_report(data);
  std::fputs((json ? render_json(report) : render_text(report)).c_str(), stdout);
  // image_report always adds valid, so find cannot return null here. A block read that got this
  // far exits 0; errors thrown above leave through run_tool.
  return block || report.find("valid")->flag ? 0 : EXIT_NOT_VALID;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("imginfo", imginfo, argc, argv); }
