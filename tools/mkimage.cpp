// mkimage [--init-size N] CORE.elf PAYLOAD.lzma IMAGE
//
// Writes the image file: boot sector with the MZ and PE32 headers, the setup
// header and a halt for loaders that enter at 0x200, then the protected-mode
// image of CORE.elf with its build constants filled in, a PE base relocation
// section, and the image checksum. PAYLOAD.lzma must be the payload CORE.elf
// was linked with. --init-size replaces the computed init_size and is refused
// when it is too small for decoding in place.
#include <cstring>
#include <string>

#include "image/build_constants.h"
#include "tools/crc32.h"
#include "tools/image_format.h"
#include "tools/in_place.h"
#include "tools/kernel_layout.h"
#include "tools/lzma_progress.h"

namespace {

// The single setup sector after the boot sector fixes two things: the header's setup_sects and,
// through setup_area_size, the file offset of the protected-mode image.
constexpr uint8_t SETUP_SECTS = 1;
constexpr uint32_t HALT_LOOP_OFFSET = SETUP_HEADER_END;
// The loop sits right after the setup header, where the header's jump field sends a loader that
// enters at 0x200.
constexpr uint8_t HALT_LOOP[] = {0xfa, 0xf4, 0xeb, 0xfd};  // cli; 1: hlt; jmp 1b
constexpr uint8_t SHORT_JUMP = 0xeb;
constexpr uint32_t PE_SECTIONS = 3;
constexpr uint16_t VID_MODE_NORMAL = 0xffff;
constexpr uint32_t INITRD_ADDR_MAX = 0x7fffffff;
constexpr uint16_t SETUP_MOVE_SIZE = 0x8000;
constexpr uint16_t START_SYS_SEG = 0x1000;
constexpr uint8_t MIN_ALIGNMENT_LOG2 = 12;

// All offsets are counted from the start of the protected-mode image, where protected_mode_entry
// must sit at 0. Adding setup_size turns them into offsets in the image file.
struct core_image {
  bytes initialised;  // the file part: [0, image_init_end)
  uint32_t payload_offset, payload_size, constants_offset, checksum_offset;
  uint32_t data_start, image_end, efi_entry;
};

// Reads the layout symbols and checks them. It then copies each PT_LOAD segment's file bytes into
// a zero-filled buffer of image_init_end bytes, at that segment's p_vaddr.
core_image load_core(const std::string& path) {
  bytes file = read_file(path);
  elf_view elf(file);
  core_image c;
  uint32_t init_end = elf.symbol("image_init_end");
  const elf32_sym payload = elf.symbol_entry("payload_data");
  c.payload_offset = payload.st_value;
  c.payload_size = payload.st_size;
  c.constants_offset = elf.symbol("image_build_constants");
  c.checksum_offset = elf.symbol("image_checksum");
  c.data_start = elf.symbol("image_data_start");
  c.image_end = elf.symbol("image_end");
  c.efi_entry = elf.symbol("efi_firmware_entry");
  if (elf.symbol("protected_mode_entry") != 0) throw tool_error(path + ": protected_mode_entry is not at offset 0");
  // These checks require that the checksum fills the last 4 bytes of the file part, that the file
  // part ends on a sector, that data start and image end sit on PE section boundaries, that the
  // zero-initialised area is not negative, and that the EFI entry lies in the code section.
  if (c.checksum_offset + 4 != init_end || init_end % SECTOR || c.data_start % PE_SECTION_ALIGNMENT ||
      c.image_end % PE_SECTION_ALIGNMENT || c.image_end < init_end || c.efi_entry >= c.data_start)
    throw tool_error(path + ": the link does not follow the image layout");
  c.initialised.assign(init_end, 0);
  for (const elf32_phdr& p : elf.segments()) {
    if (p.p_type != PT_LOAD) continue;
    // The subtraction keeps p_vaddr + p_filesz from wrapping: p_vaddr 0x100 with p_filesz
    // 0xffffff80 would pass a test on the sum but fails this one.
    if (p.p_vaddr > init_end || p.p_filesz > init_end - p.p_vaddr) throw tool_error(path + ": segment outside the image");
    elf.copy_out(p.p_offset, c.initialised.data() + p.p_vaddr, p.p_filesz);
  }
  return c;
}

struct payload_facts {
  uint32_t input_length, output_length;
  kernel_layout kernel;
  int64_t max_lead;
};

// A payload that decodes to more than a kernel buffer holds cannot boot,
// so none is decoded further.
payload_facts examine_payload(const bytes& payload) {
  // The shortest acceptable payload is the 13-byte .lzma header plus the 4-byte trailer that holds
  // the decoded length.
  if (payload.size() < 4 + 13) throw tool_error("the payload is too short");
  payload_facts f;
  f.input_length = uint32_t(payload.size());
  f.output_length = read_le32(payload, payload.size() - 4);
  if (f.output_length > KERNEL_BUFFER_LIMIT)
    throw tool_error("the payload's trailer says " + std::to_string(f.output_length) +
                     " decoded bytes, more than a kernel buffer holds (" + hex(KERNEL_BUFFER_LIMIT) + ")");
  // The trailer is left out of the stream, and decode_lzma_bytewise throws unless the stream
  // decodes to exactly the length the trailer gives.
  lzma_progress decoded = decode_lzma_bytewise(payload.data(), payload.size() - 4, f.output_length);
  f.kernel = measure_kernel(elf_view(decoded.output));
  f.max_lead = decoded.max_lead;
  return f;
}

// The whole argument, decimal or 0x hexadecimal: anything else, or a value
// that no u32 holds, is refused rather than read in part.
uint64_t parse_init_size(const std::string& text) {
  // Requiring more than two characters means "0x" on its own is taken as decimal, and the digit
  // check below refuses it.
  const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const size_t start = hexadecimal ? 2 : 0;
  const std::string digits = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.size() == start || text.find_first_not_of(digits, start) != std::string::npos)
    throw tool_error("--init-size: '" + text + "' is not a number (decimal, or hexadecimal after 0x)");
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    // OR-ing with 0x20 folds the letters to lower case: 'C' is 0x43, 0x43 | 0x20 is 'c', and that
    // gives the digit 12.
    const uint32_t digit = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
    value = value * (hexadecimal ? 16 : 10) + digit;
    // The limit is checked after every digit, so value never exceeds 0xffffffff before the next
    // multiply and cannot overflow 64 bits.
    if (value > 0xffffffffu) throw tool_error("--init-size: '" + text + "' does not fit in 32 bits");
  }
  return value;
}

uint32_t choose_init_size(const core_image& core, const payload_facts& f, const char* forced) {
  // need.exact is the unrounded minimum and need.init_size is that minimum rounded up to 4 KiB;
  // the error message below reports both.
  in_place_sizes need = minimum_init_size({f.kernel.footprint, f.kernel.file_extent, f.output_length, f.max_lead,
                                           core.image_end, core.payload_offset, f.input_length});
  if (need.init_size > 0xffffffffu) throw tool_error("the payload needs more than 4 GiB to decode");
  if (!forced) return uint32_t(need.init_size);
  uint64_t chosen = parse_init_size(forced);
  // A forced value below the exact minimum is refused first, so the caller learns the real
  // requirement before the alignment rule.
  if (chosen < need.exact)
    throw tool_error("init_size " + hex(chosen) + " is too small: decoding in place needs at least " +
                     hex(need.exact) + " (" + hex(need.init_size) + " rounded to 4 KiB)");
  if (chosen % 4096 || chosen > 0xffffffffu) throw tool_error("init_size must be a 4 KiB multiple below 4 GiB");
  if (chosen > KERNEL_BUFFER_LIMIT)
    throw tool_error("init_size " + hex(chosen) + " is more than a kernel buffer holds (" + hex(KERNEL_BUFFER_LIMIT) +
                     ")");
  return uint32_t(chosen);
}

setup_header make_setup_header(const core_image& core, const payload_facts& f, uint32_t init_size) {
  setup_header h;
  std::memset(&h, 0, sizeof h);
  h.setup_sects = SETUP_SECTS;
  // syssize counts 16-byte paragraphs of the file part: 0x5000 bytes give 0x500.
  h.syssize = uint32_t(core.initialised.size() / 16);
  h.vid_mode = VID_MODE_NORMAL;
  h.boot_flag = BOOT_FLAG_MAGIC;
  // The low byte is the short-jump opcode and the high byte is its displacement, counted from the
  // end of the two-byte instruction at SETUP_JUMP_OFFSET, so the jump lands on the halt loop.
  h.jump = uint16_t(SHORT_JUMP | (HALT_LOOP_OFFSET - (SETUP_JUMP_OFFSET + 2)) << 8);
  h.header = HDRS_MAGIC;
  h.version = BOOT_PROTOCOL_VERSION;
  h.start_sys_seg = START_SYS_SEG;
  h.loadflags = LOADED_HIGH;
  h.setup_move_size = SETUP_MOVE_SIZE;
  h.code32_start = CODE32_START;
  h.initrd_addr_max = INITRD_ADDR_MAX;
  h.kernel_alignment = KERNEL_ALIGNMENT;
  h.relocatable_kernel = 1;
  h.min_alignment = MIN_ALIGNMENT_LOG2;
  h.cmdline_size = CMDLINE_SIZE;
  h.payload_offset = core.payload_offset;
  h.payload_length = f.input_length;
  h.pref_address = CODE32_START;
  h.init_size = init_size;
  h.handover_offset = 0;
  return h;
}

pe_section_header section(const char* name, uint32_t rva, uint32_t vsize, uint32_t file_at, uint32_t raw,
                          uint32_t flags) {
  pe_section_header s;
  std::memset(&s, 0, sizeof s);
  // strncpy pads a short name with zeros and leaves a name that fills the field with no
  // terminator.
  std::strncpy(s.name, name, sizeof s.name);
  s.virtual_address = rva;
  s.virtual_size = vsize;
  s.pointer_to_raw_data = file_at;
  s.size_of_raw_data = raw;
  s.characteristics = flags;
  return s;
}

template <typename T>
void put(bytes& file, uint32_t offset, const T& value) {
  std::memcpy(file.data() + offset, &value, sizeof value);
}

// The PE view: code (with the payload) read-only, then data and the
// zero-initialised area, then a base relocation block that changes nothing,
// so the firmware may load the image anywhere.
void write_pe_headers(bytes& file, const core_image& core, uint32_t setup_size) {
  const uint32_t init_end = uint32_t(core.initialised.size());
  // The relocation section follows image_end in memory and follows the file part on disk.
  const uint32_t reloc_rva = PE_PROTECTED_MODE_RVA + core.image_end;
  const uint32_t reloc_file = setup_size + init_end;
  mz_header mz;
  std::memset(&mz, 0, sizeof mz);
  mz.e_magic = MZ_MAGIC;
  mz.e_lfanew = PE_HEADER_OFFSET;
  put(file, 0, mz);

  coff_file_header coff;
  std::memset(&coff, 0, sizeof coff);
  coff.machine = IMAGE_FILE_MACHINE_I386;
  coff.number_of_sections = PE_SECTIONS;
  coff.size_of_optional_header = sizeof(pe32_optional_header);
  coff.characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED |
                         IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DEBUG_STRIPPED;

  pe32_optional_header opt;
  std::memset(&opt, 0, sizeof opt);
  opt.magic = PE32_MAGIC;
  opt.size_of_code = core.data_start;
  // The initialised data includes the .reloc section's one file-aligned block as well as .data's
  // file bytes.
  opt.size_of_initialized_data = init_end - core.data_start + PE_FILE_ALIGNMENT;
  opt.address_of_entry_point = PE_PROTECTED_MODE_RVA + core.efi_entry;
  opt.base_of_code = PE_PROTECTED_MODE_RVA;
  opt.base_of_data = PE_PROTECTED_MODE_RVA + core.data_start;
  opt.image_base = PE_IMAGE_BASE;
  opt.section_alignment = PE_SECTION_ALIGNMENT;
  opt.file_alignment = PE_FILE_ALIGNMENT;
  // The image ends one section alignment after the start of the relocation section, which is
  // enough for the single small block.
  opt.size_of_image = reloc_rva + PE_SECTION_ALIGNMENT;
  opt.size_of_headers = setup_size;
  opt.subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  opt.number_of_rva_and_sizes = PE_DATA_DIRECTORIES;
  opt.data_directory[IMAGE_DIRECTORY_ENTRY_BASERELOC] = {reloc_rva, sizeof(pe_base_relocation_block)};

  pe_section_header sections[PE_SECTIONS] = {
      section(".text", PE_PROTECTED_MODE_RVA, core.data_start, setup_size, core.data_start,
              IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ),
      section(".data", PE_PROTECTED_MODE_RVA + core.data_start, core.image_end - core.data_start,
              setup_size + core.data_start, init_end - core.data_start,
              IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE),
      section(".reloc", reloc_rva, sizeof(pe_base_relocation_block), reloc_file, PE_FILE_ALIGNMENT,
              IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_DISCARDABLE),
  };
  uint32_t at = PE_HEADER_OFFSET;
  put(file, at, PE_SIGNATURE);
  // Each compound assignment returns the advanced offset, so every header is placed directly after
  // the one before it.
  put(file, at += 4, coff);
  put(file, at += sizeof coff, opt);
  put(file, at += sizeof opt, sections);
  static_assert(PE_HEADER_OFFSET + 4 + sizeof(coff_file_header) + sizeof(pe32_optional_header) +
                    PE_SECTIONS * sizeof(pe_section_header) <= SETUP_HEADER_OFFSET,
                "the PE headers must end before the setup header");
  // The block covers the image's first page and lists two entries of type 0, which PE loaders
  // skip.
  put(file, reloc_file, pe_base_relocation_block{PE_PROTECTED_MODE_RVA, sizeof(pe_base_relocation_block), {0, 0}});
}

int mkimage(int argc, char** argv) {
  const char* forced_init_size = nullptr;
  // --init-size is recognised only as the first argument, followed by its value, with exactly
  // three more arguments after them.
  if (argc == 6 && std::string(argv[1]) == "--init-size") {
    forced_init_size = argv[2];
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) throw tool_error("usage: mkimage [--init-size N] CORE.elf PAYLOAD.lzma IMAGE");
  core_image core = load_core(argv[1]);
  bytes payload = read_file(argv[2]);
  // The payload must sit byte for byte at payload_data and fill its symbol size exactly. The
  // bounds are tested by subtraction so they cannot overflow.
  if (core.payload_offset > core.initialised.size() || payload.size() != core.payload_size ||
      core.initialised.size() - core.payload_offset < payload.size() ||
      std::memcmp(core.initialised.data() + core.payload_offset, payload.data(), payload.size()) != 0)
    throw tool_error(std::string(argv[1]) + " was not linked with the payload " + argv[2]);
  payload_facts f = examine_payload(payload);
  uint32_t init_size = choose_init_size(core, f, forced_init_size);

  // The constants go into the file part before it is copied into the file, so the checksum covers
  // them.
  build_constants constants{init_size, f.kernel.text_length, f.input_length, f.output_length};
  put(core.initialised, core.constants_offset, constants);

  const uint32_t setup_size = setup_area_size(SETUP_SECTS);
  const uint32_t init_end = uint32_t(core.initialised.size());
  // The file holds the setup area, then the file part, then one file-aligned block for .reloc.
  bytes file(setup_size + init_end + PE_FILE_ALIGNMENT, 0);
  // The PE headers are written before the setup header; the static_assert inside guarantees they
  // end before the setup header begins.
  write_pe_headers(file, core, setup_size);
  put(file, SETUP_HEADER_OFFSET, make_setup_header(core, f, init_size));
  std::memcpy(file.data() + HALT_LOOP_OFFSET, HALT_LOOP, sizeof HALT_LOOP);
  std::memcpy(file.data() + setup_size, core.initialised.data(), init_end);
  // The checksum covers every byte before it, so it is written last.
  const uint32_t checksum_at = setup_size + core.checksum_offset;
  write_le32(file, checksum_at, crc32_ieee(file.data(), checksum_at));
  write_file(argv[3], file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mkimage", mkimage, argc, argv); }
