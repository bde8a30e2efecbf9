/*
 * Reads a little-endian ELF32 file. The constructor checks the magic, class, byte order and entry
 * sizes, then copies out the header, program headers and section headers. copy_out and string_at
 * bound every read and raise tool_error on bad data. Names come from string table sections, and a
 * symbol is looked up by name across all symbol tables.
 */
#include "tools/elf_view.h"

elf_view::elf_view(const bytes& file) : file_(file) {
  // The size is checked first, so the magic is never read past the end.
  if (file.size() < sizeof header_ || read_le32(file, 0) != ELF_MAGIC) throw tool_error("not an ELF file");
  copy_out(0, &header_, sizeof header_);
  if (header_.e_ident[EI_CLASS] != ELFCLASS32 || header_.e_ident[EI_DATA] != ELFDATA2LSB)
    throw tool_error("not a little-endian ELF32 file");
  // An entry size is checked only when its table is non-empty.
  if (header_.e_phnum && header_.e_phentsize != sizeof(elf32_phdr))
    throw tool_error("unexpected program header size");
  if (header_.e_shnum && header_.e_shentsize != sizeof(elf32_shdr))
    throw tool_error("unexpected section header size");
  segments_.resize(header_.e_phnum);
  copy_out(header_.e_phoff, segments_.data(), segments_.size() * sizeof(elf32_phdr));
  sections_.resize(header_.e_shnum);
  copy_out(header_.e_shoff, sections_.data(), sections_.size() * sizeof(elf32_shdr));
}

void elf_view::require(u64 offset, u64 size) const {
  // Comparing against the room left, instead of adding offset and size, cannot overflow.
  if (offset > file_.size() || file_.size() - offset < size) throw tool_error("ELF file is truncated");
}

void elf_view::copy_out(u64 offset, void* to, u64 size) const {
  require(offset, size);
  // Zero sizes skip memcpy, which must not be handed the pointer of an empty table.
  if (size) std::memcpy(to, file_.data() + offset, size);
}

std::string elf_view::string_at(u32 strtab_section, u32 offset) const {
  if (strtab_section >= sections_.size()) throw tool_error("bad string table index");
  const elf32_shdr& s = sections_[strtab_section];
  if (offset >= s.sh_size) throw tool_error("bad string offset");
  std::string text;
  // Stops at the section's end. 64-bit sums keep sh_offset + sh_size from wrapping.
  for (u64 at = u64(s.sh_offset) + offset; at < u64(s.sh_offset) + s.sh_size; ++at) {
    if (at >= file_.size()) throw tool_error("ELF file is truncated");
    if (!file_[at]) return text;
    text.push_back(static_cast<char>(file_[at]));
  }
  throw tool_error("unterminated string");
}

std::string elf_view::section_name(const elf32_shdr& section) const {
  return string_at(header_.e_shstrndx, section.sh_name);
}

elf32_sym elf_view::symbol_entry(const std::string& name) const {
  for (const elf32_shdr& s : sections_) {
    if (s.sh_type != SHT_SYMTAB) continue;
    // Unnamed entries are skipped, names come from the table that sh_link names, and the first
    // match in section order wins.
    for (const elf32_sym& sym : table<elf32_sym>(s))
      if (sym.st_name && string_at(s.sh_link, sym.st_name) == name) return sym;
  }
  throw tool_error("symbol " + name + " not found");
}

u32 elf_view::symbol(const std::string& name) const { return symbol_entry(name).st_value; }
