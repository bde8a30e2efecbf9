#pragma once
// Bounds-checked read access to an ELF32 file held in memory. Every accessor
// throws tool_error instead of reading outside the file.
#include <cstring>
#include <string>
#include <vector>

#include "image/elf32.h"
#include "tools/tool_io.h"

class elf_view {
 public:
  // Accepts only little-endian ELF32 files; what they are for is the caller's
  // check (machine, type).
  explicit elf_view(const bytes& file);

  const elf32_header& header() const { return header_; }
  const std::vector<elf32_phdr>& segments() const { return segments_; }
  const std::vector<elf32_shdr>& sections() const { return sections_; }

  std::string section_name(const elf32_shdr& section) const;
  // Entries of a SHT_REL, SHT_SYMTAB or similar table section.
  template <typename T>
  std::vector<T> table(const elf32_shdr& section) const {
    const u64 count = section.sh_size / sizeof(T);
    require(section.sh_offset, count * sizeof(T));  // before a bogus size allocates
    std::vector<T> entries(count);
    copy_out(section.sh_offset, entries.data(), count * sizeof(T));
    return entries;
  }
  std::string string_at(u32 strtab_section, u32 offset) const;
  // Value of the named symbol in .symtab; throws when it is missing.
  u32 symbol(const std::string& name) const;
  // The whole .symtab entry of the named symbol (its size too).
  elf32_sym symbol_entry(const std::string& name) const;

  void copy_out(u64 offset, void* to, u64 size) const;
  // Throws unless size bytes at offset lie inside the file.
  void require(u64 offset, u64 size) const;

 private:
  const bytes& file_;
  elf32_header header_;
  std::vector<elf32_phdr> segments_;
  std::vector<elf32_shdr> sections_;
};
